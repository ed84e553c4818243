#pragma once

#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QWidget>

class QHBoxLayout;

namespace zembo {

class EditMenuResponder;

// The shared edit menu: a row of touch-sized buttons above a target rectangle of a view
// (below it when there is no room above), over everything else in the view's window.
// It offers the actions its responder can perform and hides on a press anywhere else.
class EditMenu : public QWidget
{
    Q_OBJECT
public:
    static EditMenu *sharedMenu();

    // The standard actions in the order they appear.
    static QStringList standardActions();
    static QString titleForAction(const QString &action);

    void setTargetRectInView(const QRectF &rect, QWidget *view, EditMenuResponder *responder);
    void setMenuVisible(bool visible, bool animated = true);
    bool isMenuVisible() const { return isVisible(); }
    QRectF targetRect() const { return m_targetRect; }
    QWidget *targetView() const { return m_view; }
    // The actions now shown, in order.
    QStringList visibleActions() const { return m_shownActions; }
    // Performs a shown action as if its button was pressed.
    void trigger(const QString &action);

    static constexpr int kButtonHeight = 44;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    EditMenu();
    void rebuild();

    QPointer<QWidget> m_view;
    EditMenuResponder *m_responder = nullptr;
    QRectF m_targetRect;
    QStringList m_shownActions;
    QHBoxLayout *m_layout;
};

} // namespace zembo
