#pragma once

#include "core/ui/QPProgressHUDDelegate.h"

#include <QElapsedTimer>
#include <QFont>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <stdexcept>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace zembo {

// Thrown when an overlay is made for no view.
class QPProgressHUDViewIsNillException : public std::invalid_argument
{
public:
    QPProgressHUDViewIsNillException()
        : std::invalid_argument("The view used in the QPProgressHUD initializer is nil.")
    {}
};

// The busy overlay put over a whole window during long work: a dark rounded box with a
// spinner, a round progress view or a custom view, a title and a details line and an
// optional "Cancel" button. While visible it takes every touch, click and key of the
// view it covers; hidden, it lets everything through.
//
//   m_hud = new QPProgressHUD(window);          // once, reused for every task
//   m_hud->setDelegate(this);
//   m_hud->setMode(QPProgressHUD::ModeDeterminate);
//   m_hud->setAllowsCancel(true);
//   m_hud->setDetailsLabelText(localizedString("Copying..."));
//   m_hud->show(true);
//   ... m_hud->setProgress(0.4f);               // from any thread
//   m_hud->hide(true);
//
// mode, texts, progress, allowsCancel, show and hide may be called from any thread: values
// are stored at once, the widget work is posted to the main thread in call order. Every
// other setter is for the main thread.
class QPProgressHUD : public QWidget
{
    Q_OBJECT
public:
    enum Mode { ModeIndeterminate = 0, ModeDeterminate = 1, ModeCustomView = 2 };
    enum AnimationType { AnimationFade = 0, AnimationZoom = 1 };

    // Covers view (a window or any widget) and follows its size. Throws
    // QPProgressHUDViewIsNillException for no view.
    explicit QPProgressHUD(QWidget *view);
    ~QPProgressHUD() override;

    // Makes an overlay over view, shows it and answers it (owned by view; it deletes
    // itself when hidden through hideHUDForViewAnimated).
    static QPProgressHUD *showHUDAddedToAnimated(QWidget *view, bool animated);
    // Hides the last overlay among view's direct children and removes it when hidden;
    // false when view has none.
    static bool hideHUDForViewAnimated(QWidget *view, bool animated);

    void show(bool animated);
    void hide(bool animated);
    void hideAfterDelay(bool animated, double seconds);
    // Runs task on a worker thread and shows the overlay meanwhile; hides it when the
    // task has returned.
    void showWhileExecuting(std::function<void()> task, bool animated);

    int mode() const { return m_mode.load(); }
    void setMode(int mode);
    QString labelText() const;
    void setLabelText(const QString &text);
    QString detailsLabelText() const;
    void setDetailsLabelText(const QString &text);
    float progress() const { return m_progress.load(); }
    void setProgress(float progress);
    bool allowsCancel() const { return m_allowsCancel.load(); }
    void setAllowsCancel(bool allows);

    QPProgressHUDDelegate *delegate() const { return m_delegate; }
    void setDelegate(QPProgressHUDDelegate *delegate) { m_delegate = delegate; }
    int animationType() const { return m_animationType; }
    void setAnimationType(int type) { m_animationType = type; }
    float opacity() const { return m_opacity; }
    void setOpacity(float opacity) { m_opacity = opacity; }
    QFont labelFont() const { return m_labelFont; }
    void setLabelFont(const QFont &font) { m_labelFont = font; }
    QFont detailsLabelFont() const { return m_detailsLabelFont; }
    void setDetailsLabelFont(const QFont &font) { m_detailsLabelFont = font; }
    float xOffset() const { return m_xOffset; }
    void setXOffset(float offset) { m_xOffset = offset; }
    float yOffset() const { return m_yOffset; }
    void setYOffset(float offset) { m_yOffset = offset; }
    float margin() const { return m_margin; }
    void setMargin(float margin) { m_margin = margin; }
    bool dimBackground() const { return m_dimBackground; }
    void setDimBackground(bool dim) { m_dimBackground = dim; }
    float graceTime() const { return m_graceTime; }
    void setGraceTime(float seconds) { m_graceTime = seconds; }
    float minShowTime() const { return m_minShowTime; }
    void setMinShowTime(float seconds) { m_minShowTime = seconds; }
    bool removeFromSuperViewOnHide() const { return m_removeFromSuperViewOnHide; }
    void setRemoveFromSuperViewOnHide(bool remove) { m_removeFromSuperViewOnHide = remove; }
    // The indicator of mode 2; the overlay takes ownership.
    QWidget *customView() const { return m_customView; }
    void setCustomView(QWidget *view);
    bool taskInProgress() const { return m_taskInProgress.load(); }

    // Size of the box as the last layout computed it.
    QSizeF boxSize() const { return {m_boxWidth, m_boxHeight}; }
    QRectF boxRect() const;
    qreal alpha() const { return m_alpha; }
    QWidget *indicator() const { return m_indicator; }
    QLabel *label() const { return m_label; }
    QLabel *detailsLabel() const { return m_detailsLabel; }
    QPushButton *cancelButton() const { return m_cancelButton; }

signals:
    void wasHidden();
    void gotCancelled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void onMain(std::function<void()> fn);
    void rebuildIndicator(int mode);
    void layoutContent();
    void showOnMain(bool animated);
    void hideOnMain(bool animated);
    void showNow(bool animated);
    void hideNow(bool animated);
    void hideDone();
    void cancelled();
    void setAlpha(qreal alpha);
    qreal zoom() const { return m_zoom; }
    void setZoom(qreal zoom);
    void animate(qreal alphaTo, qreal zoomTo, std::function<void()> then);

    std::atomic<int> m_mode{ModeIndeterminate};
    std::atomic<float> m_progress{0.0f};
    std::atomic<bool> m_allowsCancel{false};
    std::atomic<bool> m_taskInProgress{false};
    mutable QMutex m_textMutex;
    QString m_labelText;
    QString m_detailsLabelText;

    int m_animationType = AnimationFade;
    bool m_useAnimation = false;
    float m_xOffset = 0;
    float m_yOffset = 0;
    float m_margin = 20;
    float m_opacity = 0.8f;
    bool m_dimBackground = false;
    float m_graceTime = 0;
    float m_minShowTime = 0;
    bool m_removeFromSuperViewOnHide = false;
    qreal m_boxWidth = 0;
    qreal m_boxHeight = 0;
    qreal m_alpha = 0;
    qreal m_zoom = 1;
    QFont m_labelFont;
    QFont m_detailsLabelFont;

    QTimer m_graceTimer;
    QTimer m_minShowTimer;
    QTimer m_hideDelayTimer;
    QElapsedTimer m_showStarted;
    QPointer<QVariantAnimation> m_animation;

    QPProgressHUDDelegate *m_delegate = nullptr;
    QPointer<QWidget> m_indicator;
    QPointer<QWidget> m_customView;
    QLabel *m_label = nullptr;
    QLabel *m_detailsLabel = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

} // namespace zembo
