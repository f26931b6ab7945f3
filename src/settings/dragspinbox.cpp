#include "settings/dragspinbox.h"

#include <QFocusEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Less movement than this (over x and y together) is still a click.
constexpr double kDragThreshold = 3.0;

void prepareDragLook(QLineEdit *edit)
{
    edit->setReadOnly(true);
    edit->setCursor(Qt::SizeHorCursor);
}

// The wheel never changes the value. In a page it goes on to the page,
// which scrolls; over the board (a graphics view holding a floating bar) it
// stops here, or it would zoom the board under the bar.
void passWheelOn(QWidget *box, QWheelEvent *event)
{
    for (QWidget *up = box->parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(up)) {
            event->setAccepted(qobject_cast<QGraphicsView *>(area) != nullptr);
            return;
        }
        if (up->isWindow())
            break;
    }
    event->ignore();
}

} // namespace

DragFilter::DragFilter(QAbstractSpinBox *box, QLineEdit *lineEdit)
    : QObject(box)
    , spinBox(box)
    , edit(lineEdit)
{
}

void DragFilter::enterEditing()
{
    editing = true;
    edit->setReadOnly(false);
    edit->setCursor(Qt::IBeamCursor);
    edit->selectAll();
}

void DragFilter::leaveEditing()
{
    editing = false;
    if (edit->text().trimmed().isEmpty()) {
        if (auto *ints = qobject_cast<QSpinBox *>(spinBox))
            ints->setValue(ints->minimum());
        else if (auto *doubles = qobject_cast<QDoubleSpinBox *>(spinBox))
            doubles->setValue(doubles->minimum());
    }
    prepareDragLook(edit);
    edit->deselect();
}

void DragFilter::recordPress(const QPointF &global)
{
    pressX = global.x();
    pressY = global.y();
    if (auto *ints = qobject_cast<QSpinBox *>(spinBox))
        startValue = ints->value();
    else if (auto *doubles = qobject_cast<QDoubleSpinBox *>(spinBox))
        startValue = doubles->value();
    pressed = true;
    dragging = false;
}

void DragFilter::applyDrag(const QPointF &global)
{
    // Right and up count as positive; two pixels make one step.
    const double dx = global.x() - pressX;
    const double dy = pressY - global.y();
    const double t = (dx + dy) * 0.5;
    if (auto *ints = qobject_cast<QSpinBox *>(spinBox)) {
        // In double and clamped there, so a long drag cannot overflow int.
        const double target = std::trunc(startValue) + ints->singleStep() * std::trunc(t);
        const double clamped = std::clamp(target, double(ints->minimum()), double(ints->maximum()));
        ints->setValue(int(clamped));
    } else if (auto *doubles = qobject_cast<QDoubleSpinBox *>(spinBox)) {
        doubles->setValue(startValue + doubles->singleStep() * t);
    }
}

bool DragFilter::eventFilter(QObject *watched, QEvent *event)
{
    // Keys and focus reach the spin box, which hands keys on to its line
    // edit; the mouse reaches the line edit.
    if (watched != edit && watched != spinBox)
        return QObject::eventFilter(watched, event);
    const bool isMouse = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease
        || event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonDblClick;
    if (isMouse && watched != edit)
        return QObject::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        recordPress(mouse->globalPosition());
        // While editing the line edit still places its caret.
        return !editing;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        const bool wasDrag = dragging;
        pressed = false;
        dragging = false;
        if (editing)
            return false;
        if (!wasDrag) {
            spinBox->setFocus(Qt::MouseFocusReason);
            enterEditing();
        }
        return true;
    }
    case QEvent::MouseMove: {
        if (!pressed)
            break;
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPointF global = mouse->globalPosition();
        if (!dragging) {
            const double moved = std::abs(global.x() - pressX) + std::abs(global.y() - pressY);
            if (moved < kDragThreshold)
                return false;
            if (editing)
                leaveEditing();
            dragging = true;
        }
        applyDrag(global);
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        pressed = false;
        dragging = false;
        enterEditing();
        return false;
    }
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (editing) {
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape) {
                leaveEditing();
                return true;
            }
            break;
        }
        const QString text = key->text();
        if (!text.isEmpty() && text.at(0).isDigit()) {
            // The digit replaces the whole number, which entering selects.
            enterEditing();
            return false;
        }
        break;
    }
    case QEvent::FocusIn:
        if (!editing)
            enterEditing();
        break;
    case QEvent::FocusOut:
        if (editing)
            leaveEditing();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

DragSpinBox::DragSpinBox(QWidget *parent)
    : QSpinBox(parent)
{
    // Focus enters text editing: a click, a tab or a digit gives it, a
    // passing wheel does not.
    setFocusPolicy(Qt::StrongFocus);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    filter = new DragFilter(this, lineEdit());
    lineEdit()->installEventFilter(filter);
    installEventFilter(filter);
    prepareDragLook(lineEdit());
}

void DragSpinBox::enterEditing()
{
    filter->enterEditing();
    setFocus(Qt::OtherFocusReason);
}

void DragSpinBox::wheelEvent(QWheelEvent *event)
{
    passWheelOn(this, event);
}

void DragSpinBox::focusInEvent(QFocusEvent *event)
{
    QSpinBox::focusInEvent(event);
    if (!filter->isEditing())
        filter->enterEditing();
}

DragDoubleSpinBox::DragDoubleSpinBox(QWidget *parent)
    : QDoubleSpinBox(parent)
{
    // Focus enters text editing: a click, a tab or a digit gives it, a
    // passing wheel does not.
    setFocusPolicy(Qt::StrongFocus);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    filter = new DragFilter(this, lineEdit());
    lineEdit()->installEventFilter(filter);
    installEventFilter(filter);
    prepareDragLook(lineEdit());
}

void DragDoubleSpinBox::enterEditing()
{
    filter->enterEditing();
    setFocus(Qt::OtherFocusReason);
}

void DragDoubleSpinBox::wheelEvent(QWheelEvent *event)
{
    passWheelOn(this, event);
}

void DragDoubleSpinBox::focusInEvent(QFocusEvent *event)
{
    QDoubleSpinBox::focusInEvent(event);
    if (!filter->isEditing())
        filter->enterEditing();
}
