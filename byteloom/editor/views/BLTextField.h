/*
 * Declares a widget that solely owns its controller and shares ownership of its representers,
 * which are also handed to the controller and the layout. The accessors give out plain pointers
 * that carry no ownership.
 */
#pragma once

#include "BLByteArray.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace byteloom {

class BLController;
class BLHexTextRepresenter;
class BLLayoutRepresenter;
class BLRepresenter;
class BLStringEncodingTextRepresenter;

// A bordered, field-like control showing a byte array in a hexadecimal column, and on
// request a text column beside it.
class BLTextField : public QWidget
{
    Q_OBJECT
public:
    explicit BLTextField(QWidget *parent = nullptr);
    // Defined in the source file, where BLController is a complete type, as unique_ptr needs in
    // order to delete it.
    ~BLTextField() override;

    // Runs in the constructor and again on each resize.
    void positionLayoutView();
    bool becomeFirstResponder();
    // The control's action (target and action in one).
    const std::function<void(BLTextField *)> &action() const { return m_action; }
    void setAction(std::function<void(BLTextField *)> action) { m_action = std::move(action); }
    BLByteArrayRef objectValue() const;
    void setObjectValue(const BLByteArrayRef &value);
    bool usesRepresenter(const BLRepresenter *rep) const;
    bool usesHexArea() const;
    void setUsesHexArea(bool flag);
    bool usesTextArea() const;
    void setUsesTextArea(bool flag);
    BLController *controller() const { return m_dataController.get(); }
    BLHexTextRepresenter *hexRepresenter() const { return m_hexRepresenter.get(); }
    BLStringEncodingTextRepresenter *textRepresenter() const { return m_textRepresenter.get(); }
    BLLayoutRepresenter *layoutRepresenter() const { return m_layoutRepresenter.get(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setUses(const std::shared_ptr<BLRepresenter> &rep, bool flag);

    // Declared first, so it is built before the representers.
    std::unique_ptr<BLController> m_dataController;
    std::shared_ptr<BLLayoutRepresenter> m_layoutRepresenter;
    std::shared_ptr<BLHexTextRepresenter> m_hexRepresenter;
    // Held even while the column is out of use, so settings such as its encoding outlast
    // setUsesTextArea(false).
    std::shared_ptr<BLStringEncodingTextRepresenter> m_textRepresenter;
    std::function<void(BLTextField *)> m_action;
};

} // namespace byteloom
