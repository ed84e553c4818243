#pragma once

#include "BLByteArray.h"
#include "BLByteArrayProxiedData.h"
#include "BLCodable.h"
#include "BLControllerPropertyBits.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

namespace byteloom {

class BLController;
struct BLDecodingTag;
class BLHexTextRepresenter;
class BLLayoutRepresenter;
class BLStringEncodingTextRepresenter;
class BLTextViewDelegate;
class BLVerticalScrollerRepresenter;

// A ready-made small hex editor over a data object: hexadecimal and text columns and a
// scroller, optionally bordered; tells a delegate about every batch of changes and offers
// its contents back as data.
class BLTextView : public QWidget, public BLCodable
{
    Q_OBJECT
public:
    explicit BLTextView(QWidget *parent = nullptr);
    // An empty view for decoding: initWithCoder brings the controller and the layout.
    explicit BLTextView(BLDecodingTag);
    ~BLTextView() override;

    // Keyed coding: "BLController", "BLLayoutRepresenter", "BLBackgroundColors",
    // "BLBordered" and, for contents of 1 byte to 64 MiB only, "BLByteArrayMutableData" with
    // a copy of them. Decoding takes the objects, then the contents (none without the key).
    static constexpr std::uint64_t kMaximumArchivedContentsLength = 64 * 1024 * 1024;
    const char *className() const override { return "BLTextView"; }
    void encodeWithCoder(BLCoder &coder) const override;
    void initWithCoder(BLCoder &coder) override;

    BLLayoutRepresenter *layoutRepresenter() const { return m_layoutRepresenter.get(); }
    BLController *controller() const { return m_dataController.get(); }
    BLByteArrayRef byteArray() const;
    const QList<QColor> &backgroundColors() const { return m_backgroundColors; }
    void setBackgroundColors(const QList<QColor> &colors);
    BLTextViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(BLTextViewDelegate *delegate) { m_delegate = delegate; }
    bool bordered() const { return m_bordered; }
    void setBordered(bool flag);
    // The contents as one read-only data object over a copy of the controller's byte array:
    // nothing is copied until its bytes are read, so it serves contents of any size. Kept
    // until the contents change; always the controller's contents.
    BLByteArrayProxiedDataRef data();
    void setData(const QByteArray &data);
    QRectF _desiredFrameForLayoutView() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _sharedInitBLTextViewWithMutableData(const QByteArray *data);
    void _BLControllerDidChangeProperties(BLControllerPropertyBits bits);

    std::unique_ptr<BLController> m_dataController;
    std::shared_ptr<BLLayoutRepresenter> m_layoutRepresenter;
    std::shared_ptr<BLHexTextRepresenter> m_hexRepresenter;
    std::shared_ptr<BLStringEncodingTextRepresenter> m_textRepresenter;
    std::shared_ptr<BLVerticalScrollerRepresenter> m_scrollerRepresenter;
    QList<QColor> m_backgroundColors;
    bool m_bordered = false;
    BLTextViewDelegate *m_delegate = nullptr;
    BLByteArrayProxiedDataRef m_cachedData;
    int m_observer = 0;
};

} // namespace byteloom
