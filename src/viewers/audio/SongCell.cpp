/*
 * Passes a song's data straight on to the SongView that fills the row. The cell keeps no copy, and
 * reuse does not clear the view, so a reused row needs its setters called again.
 */
#include "SongCell.h"

#include "SongView.h"

namespace zembo {

SongCell::SongCell(QWidget *parent)
    : TableViewCell(StyleDefault, reuseIdentifierName, parent), m_songView(new SongView(contentView()))
{
    setBackgroundColor(QColor(Qt::black));
    setSelectionStyle(SelectionNone);
}

void SongCell::prepareForReuse()
{
    TableViewCell::prepareForReuse();
    setBackgroundColor(QColor(Qt::black));
}

void SongCell::layoutSubviews()
{
    TableViewCell::layoutSubviews();
    // Read after the base has laid out, so that the song view takes the content view's rectangle
    // from this pass.
    m_songView->setGeometry(contentView()->rect());
}

void SongCell::setSongIndex(int index)
{
    m_songView->setSongIndex(index);
}

void SongCell::setTitle(const QString &title)
{
    m_songView->setTitle(title);
}

void SongCell::setArtist(const QString &artist)
{
    m_songView->setArtist(artist);
}

void SongCell::setAlbum(const QString &album)
{
    m_songView->setAlbum(album);
}

void SongCell::setDuration(double seconds)
{
    m_songView->setDuration(seconds);
}

void SongCell::setPlaying(bool playing)
{
    m_songView->setPlaying(playing);
}

void SongCell::setFilePath(const QString &path)
{
    m_songView->setFilePath(path);
}

void SongCell::setEven(bool even)
{
    m_songView->setEven(even);
}

void SongCell::setSelected(bool selected, bool animated)
{
    // A call made while editing is dropped, not postponed: nothing here replays it when editing
    // ends.
    if (!isEditing())
        TableViewCell::setSelected(selected, animated);
}

} // namespace zembo
