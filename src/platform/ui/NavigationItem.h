#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace zembo {

class BarItem;

// What a screen shows in the navigation bar while it is on top: a title or a centre widget,
// items on the left and right, and the title the next screen's back button shows.
class NavigationItem : public QObject
{
    Q_OBJECT
public:
    explicit NavigationItem(QObject *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QWidget *titleView() const { return m_titleView; }
    void setTitleView(QWidget *view);
    QList<BarItem *> leftBarButtonItems() const { return m_left; }
    void setLeftBarButtonItems(const QList<BarItem *> &items);
    void setLeftBarButtonItem(BarItem *item);
    QList<BarItem *> rightBarButtonItems() const { return m_right; }
    void setRightBarButtonItems(const QList<BarItem *> &items);
    void setRightBarButtonItem(BarItem *item);
    // Shown on the back button of the screen pushed above; empty: the title.
    QString backTitle() const { return m_backTitle; }
    void setBackTitle(const QString &title);
    bool hidesBackButton() const { return m_hidesBackButton; }
    void setHidesBackButton(bool hides);

signals:
    void changed();

private:
    QString m_title;
    QPointer<QWidget> m_titleView;
    QList<BarItem *> m_left;
    QList<BarItem *> m_right;
    QString m_backTitle;
    bool m_hidesBackButton = false;
};

} // namespace zembo
