#pragma once

#include <QImage>
#include <QList>
#include <QWidget>

namespace zembo {

// The list of open tabs shown instead of the pages: one card per tab with its picture,
// title and place; a tap on a card chooses the tab, its close button closes it. The card of
// the current tab is marked.
class TabSwitcherView : public QWidget
{
    Q_OBJECT
public:
    struct Card
    {
        QImage snapshot;
        QString title;
        QString subtitle;
    };

    explicit TabSwitcherView(QWidget *parent = nullptr);

    void setCards(const QList<Card> &cards, int currentIndex);
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    int count() const { return int(m_cards.size()); }
    QRect cardRect(int index) const;
    QRect closeRect(int index) const;

signals:
    void cardSelected(int index);
    void closeRequested(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QList<Card> m_cards;
    int m_current = 0;
};

} // namespace zembo
