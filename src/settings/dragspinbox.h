// Number fields without arrow buttons: dragging the mouse over the number
// changes it (two pixels right or up make one step), and the field turns into
// a text field only when the user clicks, double-clicks, tabs in or types a
// digit. The mouse wheel is left to the page around them, so scrolling a
// page never changes a value by accident; over the board the wheel stops at
// the field, so it neither changes the value nor zooms the board.
#pragma once

#include <QDoubleSpinBox>
#include <QObject>
#include <QSpinBox>

class QAbstractSpinBox;
class QLineEdit;

// Watches the line edit of one drag spin box and turns its mouse and key
// events into drags or into text editing.
class DragFilter final : public QObject
{
    Q_OBJECT

public:
    DragFilter(QAbstractSpinBox *spinBox, QLineEdit *lineEdit);

    void enterEditing();
    void leaveEditing();
    bool isEditing() const { return editing; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void recordPress(const QPointF &global);
    void applyDrag(const QPointF &global);

    QAbstractSpinBox *spinBox;
    QLineEdit *edit;
    bool pressed = false;
    bool dragging = false;
    bool editing = false;
    double pressX = 0.0;
    double pressY = 0.0;
    double startValue = 0.0;
};

class DragSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit DragSpinBox(QWidget *parent = nullptr);

    void enterEditing();
    bool isEditing() const { return filter->isEditing(); }

protected:
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    DragFilter *filter;
};

class DragDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit DragDoubleSpinBox(QWidget *parent = nullptr);

    void enterEditing();
    bool isEditing() const { return filter->isEditing(); }

protected:
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    DragFilter *filter;
};
