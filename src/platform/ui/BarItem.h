#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>

class QWidget;

namespace zembo {

// An item of a navigation bar or toolbar: a button (title or icon), a fixed or flexible
// space, or a widget of the caller's. Bars make touch-sized buttons for their items.
class BarItem : public QObject
{
    Q_OBJECT
public:
    enum Kind { Button, FixedSpace, FlexibleSpace, Custom };
    enum Style { Plain, Bordered, Done };
    enum SystemItem {
        SystemDone,
        SystemCancel,
        SystemEdit,
        SystemSave,
        SystemAdd,
        SystemAction,
        SystemRefresh,
        SystemSearch,
        SystemTrash,
        SystemCompose,
        SystemOrganize,
        SystemBookmarks,
        SystemStop
    };

    explicit BarItem(const QString &title, QObject *parent = nullptr);
    BarItem(const QIcon &icon, const QString &title, QObject *parent = nullptr);

    static BarItem *systemItem(SystemItem item, QObject *parent = nullptr);
    static BarItem *fixedSpace(int width, QObject *parent = nullptr);
    static BarItem *flexibleSpace(QObject *parent = nullptr);
    static BarItem *customWidget(QWidget *widget, QObject *parent = nullptr);

    Kind kind() const { return m_kind; }
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QIcon icon() const { return m_icon; }
    void setIcon(const QIcon &icon);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    Style style() const { return m_style; }
    void setStyle(Style style);
    int width() const { return m_width; }
    QWidget *widget() const { return m_widget; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    // What a press of the item's button does.
    void trigger();
    // True when something answers a press (a receiver is connected to triggered()).
    bool hasAction() const;

signals:
    void triggered();
    void changed();

private:
    BarItem(Kind kind, QObject *parent);

    Kind m_kind = Button;
    QString m_title;
    QIcon m_icon;
    bool m_enabled = true;
    Style m_style = Plain;
    int m_width = 0;
    QPointer<QWidget> m_widget;
    int m_tag = 0;
};

} // namespace zembo
