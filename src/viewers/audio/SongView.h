#pragma once

#include <QString>
#include <QWidget>

namespace zembo {

// One row of the audio player's song list, drawn by hand: a dark band (darker on even rows),
// the index and a blue triangle on the playing song, title, "artist - album" and the length.
class SongView : public QWidget
{
    Q_OBJECT
public:
    explicit SongView(QWidget *parent = nullptr);

    QString filePath() const { return m_filePath; }
    void setFilePath(const QString &path) { m_filePath = path; }
    int songIndex() const { return m_songIndex; }
    void setSongIndex(int index);
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString artist() const { return m_artist; }
    void setArtist(const QString &artist);
    QString album() const { return m_album; }
    void setAlbum(const QString &album);
    double duration() const { return m_duration; }
    void setDuration(double seconds);
    bool isPlaying() const { return m_playing; }
    void setPlaying(bool playing);
    bool isEven() const { return m_even; }
    void setEven(bool even) { m_even = even; }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    bool isEditing() const { return m_editing; }
    void setEditing(bool editing) { m_editing = editing; }

    // The length as "%d:%02d" of whole seconds (59.6 s shows "1:00").
    static QString durationText(double seconds);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void drawIndex(QPainter &p);
    void drawTitle(QPainter &p);
    void drawArtistAndAlbum(QPainter &p);
    void drawDuration(QPainter &p);
    bool hasSecondLine() const { return !m_artist.isEmpty() || !m_album.isEmpty(); }

    QString m_filePath;
    int m_songIndex = 0;
    QString m_title;
    QString m_artist;
    QString m_album;
    double m_duration = 0;
    bool m_playing = false;
    bool m_even = false;
    bool m_highlighted = false;
    bool m_editing = false;
};

} // namespace zembo
