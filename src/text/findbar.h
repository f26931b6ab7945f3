// The small bar at the top of the canvas in which the words on the board are
// searched: a query field, a Find button, the result count and a close button.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

class FindBar final : public QWidget
{
    Q_OBJECT

public:
    explicit FindBar(QWidget *parent);

    // The query as typed, without surrounding blanks.
    QString queryText() const;
    void focusInput();
    // "current / count", with current counted from 1.
    void setResults(int count, int current);
    void showNoResults();

    QLineEdit *inputField() const { return input; }
    QPushButton *closeControl() const { return closeButton; }
    QLabel *resultText() const { return resultLabel; }

signals:
    void findRequested(const QString &query);
    void nextRequested();
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void onReturnPressed();

    QLineEdit *input = nullptr;
    QPushButton *findButton = nullptr;
    QPushButton *closeButton = nullptr;
    QLabel *resultLabel = nullptr;
    int resultCount = 0;
};
