#pragma once
#ifdef __cplusplus
#include <QApplication>
#include <QGraphicsItem>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>
#endif
