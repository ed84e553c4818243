#pragma once

#include "platform/ui/TableViewCell.h"

namespace zembo {

class SongView;

// A row of the audio player's song list: its content is one SongView that resizes with it.
class SongCell : public TableViewCell
{
    Q_OBJECT
public:
    static inline const QString reuseIdentifierName = QStringLiteral("SongCell");

    explicit SongCell(QWidget *parent = nullptr);

    SongView *songView() const { return m_songView; }
    bool isChecked() const { return m_checked; }
    void setChecked(bool checked) { m_checked = checked; }
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool selectable) { m_selectable = selectable; }

    void setSongIndex(int index);
    void setTitle(const QString &title);
    void setArtist(const QString &artist);
    void setAlbum(const QString &album);
    void setDuration(double seconds);
    void setPlaying(bool playing);
    void setFilePath(const QString &path);
    void setEven(bool even);
    // Nothing while editing.
    void setSelected(bool selected, bool animated) override;
    // A reused row keeps the list's black under its translucent shades.
    void prepareForReuse() override;

protected:
    void layoutSubviews() override;

private:
    SongView *m_songView;
    bool m_checked = false;
    bool m_selectable = false;
};

} // namespace zembo
