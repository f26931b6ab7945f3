// Precompiled header: the Qt headers most of our sources include anyway.
#pragma once
#ifdef __cplusplus
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSettings>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QGraphicsItem>
#include <QPainter>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>
#endif
