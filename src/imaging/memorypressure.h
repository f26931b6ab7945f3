// Watches how much memory the system still has and turns it into a level,
// with hysteresis, for the source cache to react to.
#pragma once

#include <QObject>
#include <QTimer>

class MemoryPressure final : public QObject
{
    Q_OBJECT

public:
    // A fixed underlying type: levels read from settings or the environment may
    // hold any integer, and levelName() must be able to name them "?".
    enum Level : int { Normal = 0, Low = 1, Critical = 2 };
    Q_ENUM(Level)

    // The one monitor of the process, created by the first call.
    static MemoryPressure *instance();

    Level level() const { return m_level; }
    static const char *levelName(Level level);

    Level evaluate(Level current, qint64 available, qint64 total) const;

    // Available and total bytes from the text of /proc/meminfo; false when it
    // has no usable MemTotal, or neither MemAvailable nor MemFree.
    static bool parseMeminfo(const char *text, qsizetype length, qint64 &available, qint64 &total);

public slots:
    void sampleNow();

signals:
    void levelChanged(MemoryPressure::Level level);

private:
    MemoryPressure();

    QTimer m_timer;
    Level m_level = Normal;
    qint64 m_lastAvailable = -1;
    qint64 m_lastTotal = -1;
    bool m_forced = false;
    Level m_forcedLevel = Normal;
};
