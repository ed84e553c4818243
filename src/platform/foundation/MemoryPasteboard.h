#pragma once

#include "platform/foundation/Pasteboard.h"

namespace zembo {

// A pasteboard in memory, for tests: install it with Pasteboard::setGeneral().
class MemoryPasteboard : public Pasteboard
{
    Q_OBJECT
public:
    explicit MemoryPasteboard(QObject *parent = nullptr) : Pasteboard(parent) {}

    Contents contents() const override { return m_contents; }

protected:
    void writeContents(const Contents &contents) override;

private:
    Contents m_contents;
};

} // namespace zembo
