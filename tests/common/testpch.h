#pragma once
#ifdef __cplusplus
#include <QImage>
#include <QObject>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#endif
