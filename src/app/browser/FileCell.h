#pragma once

#include "app/browser/FileView.h"
#include "platform/ui/TableViewCell.h"

namespace zembo {

// The row of every file listing: hosts a FileView and, while the table is editing, shows a
// check mark left of it and tints its background when checked. Users set the fields they
// need for each use of a reused row and then call layoutSubviews() themselves.
class FileCell : public TableViewCell
{
    Q_OBJECT
public:
    explicit FileCell(const QString &reuseIdentifier, QWidget *parent = nullptr);

    FileView *fileView() const { return m_fileView; }
    bool isChecked() const { return m_checked; }
    void setChecked(bool checked) { m_checked = checked; }
    bool isSelectable() const { return m_selectable; }
    void setSelectable(bool selectable) { m_selectable = selectable; }

    void setIcon(const QImage &icon) { m_fileView->setIcon(icon); }
    void setFileName(const QString &name) { m_fileView->setFileName(name); }
    void setFilePath(const QString &path) { m_fileView->setFilePath(path); }
    void setFileDirectory(const QString &directory) { m_fileView->setFileDirectory(directory); }
    void setFileType(std::optional<FileType> type) { m_fileView->setFileType(type); }
    void setFileSize(qint64 size) { m_fileView->setFileSize(size); }
    void setFileDate(const QDateTime &date) { m_fileView->setFileDate(date); }
    void setCached(bool cached) { m_fileView->setCached(cached); }
    QString text() const { return m_fileView->filePath(); }

    void setEditing(bool editing, bool animated) override;
    void setSelected(bool selected, bool animated) override;
    void prepareForReuse() override;
    void layoutSubviews() override;

    QString accessibilityLabel() const;
    QString accessibilityHint() const;

    // The background the row shows now (none outside editing mode).
    std::optional<QColor> rowColor() const { return backgroundColor(); }

private:
    FileView *m_fileView;
    bool m_checked = false;
    bool m_selectable = true;
};

} // namespace zembo
