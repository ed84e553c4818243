#pragma once

#include "BLByteSearchWorker.h"
#include "BLRange.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace byteloom {

class BLController;

// The hex editor screen's search and go-to logic, without widgets: the search bar and the
// go-to prompt call in with their texts and show what comes back. Searches run on a worker
// over a snapshot of the document; a newer search or any change of the content cancels the
// running one, and a result found in an older generation of the document is dropped.
// Main thread only.
class HexEditorSearch
{
public:
    enum Scope { ScopeASCII = 0, ScopeHex = 1 };

    struct GotoOutcome
    {
        enum Kind { Moved, Unchanged, Cancelled, Invalid, DoesNotExist };
        Kind kind = Unchanged;
        QString message; // the error alert's text for Invalid and DoesNotExist
    };

    explicit HexEditorSearch(BLController &controller);
    ~HexEditorSearch();
    HexEditorSearch(const HexEditorSearch &) = delete;
    HexEditorSearch &operator=(const HexEditorSearch &) = delete;

    // The line numbers' format chooses the go-to base: 0 decimal, 1 hexadecimal.
    void setLineNumberFormat(int format) { m_lineNumberFormat = format; }
    void setScope(int scope) { m_scope = scope; }
    int scope() const { return m_scope; }
    std::int64_t previousIndex() const { return m_previousIndex; }
    // Told with every applied result: true for a match, false for none (the bar turns red).
    void setResultCallback(std::function<void(bool matched)> callback)
    {
        m_resultCallback = std::move(callback);
    }

    // The search bar's events. textDidChange answers the text the bar should show (the
    // "Hex" scope keeps only hexadecimal digits).
    QString searchBarTextDidChange(const QString &text);
    void searchBarSearchButtonClicked(const QString &text);
    void searchBarSelectedScopeButtonIndexDidChange(int scope);
    void cancelSearch();

    // The pattern of a text in a scope, or nothing (no search).
    static std::optional<std::vector<std::uint8_t>> patternForText(const QString &text, int scope);
    static QString hexDigitsOnly(const QString &text);
    // Starts the search from the byte after the previous match; false when none started.
    bool searchForText(const QString &text);
    void updateGuiWithSearchResult(BLRange result);
    bool isSearching() const { return m_searching; }

    void setSelectedRange(BLRange range);
    void gotoCharacterIndex(std::uint64_t index);

    // The go-to prompt: its message, and the handling of its answer (cancelled: the cancel
    // button).
    QString gotoPrompt() const;
    GotoOutcome gotoByteIndexAnswer(const std::optional<QString> &text, bool cancelled = false);
    // Hexadecimal digits to a number: every character 0-9, a-f or A-F, the empty text 0,
    // nothing for any other text or a value over 64 bits.
    static std::optional<std::uint64_t> hexValue(const QString &text);

private:
    BLController &m_controller;
    BLByteSearchWorker m_worker;
    std::int64_t m_previousIndex = 0;
    int m_scope = ScopeASCII;
    int m_lineNumberFormat = 0;
    int m_observer = 0;
    bool m_searching = false;
    std::uint32_t m_searchGeneration = 0;
    std::function<void(bool)> m_resultCallback;
};

} // namespace byteloom
