// Precompiled header: the Qt headers most of our sources include anyway.
#pragma once
#ifdef __cplusplus
#include <QByteArray>
#include <QGraphicsItem>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPainter>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSettings>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>
#endif
