/*
 * Averages pointer samples one by one and cuts the corners of finished paths; the average carries
 * state from call to call, the corner cutting carries none.
 */
#include "annotate/strokesmoothing.h"

#include <algorithm>

ExponentialMovingAverage::ExponentialMovingAverage(double alpha)
    : weight(std::clamp(alpha, 0.01, 1.0))
{}

void ExponentialMovingAverage::setAlpha(double value)
{
    weight = std::clamp(value, 0.01, 1.0);
}

QPointF ExponentialMovingAverage::smooth(const QPointF &sample)
{
    // The first sample seeds the average, so a new line does not start dragged towards the last
    // one.
    if (priming) {
        priming = false;
        smoothed = sample;
        return smoothed;
    }
    // With weight 0.25, a coordinate at 0 and a sample at 8 give 2.
    smoothed = weight * sample + (1.0 - weight) * smoothed;
    return smoothed;
}

namespace ChaikinSmoothing {

std::vector<QPointF> smooth(const std::vector<QPointF> &points, int iterations)
{
    if (points.size() < 3 || iterations < 1)
        return points;
    std::vector<QPointF> current = points;
    for (int round = 0; round < iterations; ++round) {
        std::vector<QPointF> next;
        next.reserve(current.size() * 2);
        // Points at 0, 4, 8 become 0, 1, 3, 5, 7, 8.
        next.push_back(current.front());
        for (size_t i = 0; i + 1 < current.size(); ++i) {
            const QPointF &p = current[i];
            const QPointF &q = current[i + 1];
            next.push_back(0.75 * p + 0.25 * q);
            next.push_back(0.25 * p + 0.75 * q);
        }
        next.push_back(current.back());
        current = std::move(next);
    }
    return current;
}

} // namespace ChaikinSmoothing
