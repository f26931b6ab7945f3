// Smoothing of pointer paths: a moving average while a line is drawn, and
// Chaikin's corner cutting for the finished line.
#pragma once

#include <QPointF>

#include <vector>

class ExponentialMovingAverage
{
public:
    // alpha is the weight of a new sample, 0.01 ... 1.
    explicit ExponentialMovingAverage(double alpha);

    // The next sample is taken as it comes.
    void reset() { priming = true; }
    QPointF smooth(const QPointF &sample);
    void setAlpha(double value);
    double alpha() const { return weight; }

private:
    double weight;
    QPointF smoothed;
    bool priming = true;
};

namespace ChaikinSmoothing {

// Each iteration replaces every segment by its points at 1/4 and 3/4, keeping
// both ends: n points become 2n. Fewer than 3 points stay as they are.
std::vector<QPointF> smooth(const std::vector<QPointF> &points, int iterations);

} // namespace ChaikinSmoothing
