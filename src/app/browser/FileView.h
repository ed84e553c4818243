#pragma once

#include "core/helpers/FileType.h"

#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QWidget>

#include <optional>

namespace zembo {

// The drawing of one file row: icon, name, and a second line with size and date or with the
// folder the entry lies in (a search result); on the pad layout the folder has a column of its
// own between size and date. One widget draws everything, no child widgets per text.
class FileView : public QWidget
{
    Q_OBJECT
public:
    explicit FileView(QWidget *parent = nullptr);

    QImage icon() const { return m_icon; }
    void setIcon(const QImage &icon);
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &name);
    QString filePath() const { return m_filePath; }
    void setFilePath(const QString &path) { m_filePath = path; }
    QString fileDirectory() const { return m_fileDirectory; }
    void setFileDirectory(const QString &directory);
    std::optional<FileType> fileType() const { return m_fileType; }
    void setFileType(std::optional<FileType> type) { m_fileType = type; }
    qint64 fileSize() const { return m_fileSize; }
    void setFileSize(qint64 size); // below 0: not known, shown empty
    QDateTime fileDate() const { return m_fileDate; }
    void setFileDate(const QDateTime &date);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    bool isCached() const { return m_cached; }
    void setCached(bool cached) { m_cached = cached; }

    // The pad layout's folder column; taken from the idiom when the class is first used.
    static bool isPad();
    static void setPad(bool pad);

    // What drawing shows, for the row's users and tests.
    enum class SecondLine { None, Info, Folder, InfoAndFolder };
    SecondLine secondLine() const;
    QColor mainColor() const;
    QColor secondaryColor() const;
    qreal nameTop() const;
    qreal leftInset() const { return m_icon.isNull() ? 10 : 53; }
    // The name as drawn: controls and direction marks written as escapes.
    QString shownName() const;
    QString dateText() const;
    QString sizeText() const;
    QString folderText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void drawIcon(QPainter &p);
    void drawFileName(QPainter &p, const QFont &font);
    void drawFileInfo(QPainter &p, const QFont &font);
    void drawFilePath(QPainter &p, const QFont &font);

    QImage m_icon;
    QString m_fileName;
    QString m_filePath;
    QString m_fileDirectory;
    std::optional<FileType> m_fileType;
    qint64 m_fileSize = 0;
    QDateTime m_fileDate;
    bool m_highlighted = false;
    bool m_cached = false;
    QLocale m_dateFormatter;
};

} // namespace zembo
