/*
 * Reads a property-list file into a tree, applies edits addressed by path, turns the tree back
 * into bytes and saves them after making a backup. The static read() fills a ReadResult, which
 * adopt() copies into the document. Edits check the read-only mark and the path first, then change
 * the tree and call touch(), which raises the revision and sets the changed mark. serialize()
 * gives the bytes and the static write() puts them on disk, so both file operations work without
 * touching the document's members.
 */
#include "viewers/plist/PropertyListDocument.h"

#include "platform/foundation/OpenStepPlistReader.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/UserPathWalk.h"
#include "viewers/plist/PropertyList.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

// Each argument takes the first placeholder still in the text, so order matters: "Property list %@
// invalid: %@" with "a.plist" and "bad" gives "Property list a.plist invalid: bad". Arguments
// beyond the last placeholder are dropped.
QString fill(QString format, const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        const qsizetype at = format.indexOf(QLatin1String("%@"));
        if (at < 0)
            break;
        format.replace(at, 2, argument);
    }
    return format;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Copies the file source of folder to a new one made exclusively at target beside it, with
// its owner, group and mode.
bool copyWithAttributes(const SafeFolder &folder, const QByteArray &source, const QByteArray &target,
                        QString *error)
{
    const UniqueFd in(folder.openFile(source, O_RDONLY));
    if (!in.isValid()) {
        *error = errnoText(errno);
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = errnoText(errno);
        return false;
    }
    // The copy starts readable by its owner alone, so the contents are not exposed before the
    // original's owner and mode are set below.
    UniqueFd out(folder.createFile(target, 0600));
    if (!out.isValid()) {
        *error = errnoText(errno);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        // A read interrupted by a signal has delivered nothing and is simply repeated. Otherwise
        // zero is the end of the file and a negative count is a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!SafeFolder::writeAll(out.get(), buffer, size_t(n))) {
            ok = false;
            break;
        }
    }
    // Giving a file to another owner needs root, so other users skip this step. It comes before
    // fchmod because a change of owner can clear the set-user-ID and set-group-ID bits, which the
    // mask 07777 keeps.
    if (ok && geteuid() == 0 && ::fchown(out.get(), st.st_uid, st.st_gid) != 0)
        ok = false;
    if (ok && (::fchmod(out.get(), st.st_mode & 07777) != 0 || ::fsync(out.get()) != 0))
        ok = false;
    // The reason is taken before the descriptor is closed and the partial copy removed, since both
    // may change errno.
    if (!ok)
        *error = errnoText(errno);
    out.reset();
    if (!ok)
        folder.removeFile(target);
    return ok;
}

// Makes "name%" of the file name beneath folder (path for messages).
bool makeBackupBeneath(const SafeFolder &folder, const QByteArray &name, const QString &path, QString *error)
{
    const QByteArray backup = name + '%';
    // A directory or device under the backup name is refused. A symbolic link is accepted, as the
    // rename below replaces the link itself and not what it points to.
    if (const auto there = folder.status(backup);
        there && !S_ISREG(there->st_mode) && !S_ISLNK(there->st_mode)) {
        *error = localizedString("Something other than a file is in the place of the backup %@.")
                     .replace(QLatin1String("%@"), PropertyListDocument::backupPath(path));
        return false;
    }
    if (!folder.status(name)) {
        if (errno == ENOENT)
            return true; // nothing to keep
        *error = errnoText(errno);
        return false;
    }
    // The new backup is built under a free name and then renamed over the old one, so the earlier
    // backup stays in place until its successor is complete.
    const QByteArray temporary = folder.freeName(backup, {});
    // A hard link shares its contents with the original. The backup therefore keeps the old
    // contents only if the save that follows puts a new file in place instead of writing into the
    // existing one.
    if (!folder.makeHardLink(folder, name, temporary)) {
        const int linkError = errno;
        // These errors mean that a link cannot be made here, for example on a file system without
        // hard links, and lead to a copy. Others, such as a full disk, end the backup.
        if (linkError != EPERM && linkError != EXDEV && linkError != EMLINK && linkError != ENOTSUP &&
            linkError != EOPNOTSUPP && linkError != EACCES) {
            *error = errnoText(linkError);
            return false;
        }
        if (!copyWithAttributes(folder, name, temporary, error))
            return false;
    }
    if (!folder.rename(temporary, backup, SafeFolder::Replace::Yes)) {
        *error = errnoText(errno);
        folder.removeFile(temporary);
        return false;
    }
    return true;
}

// Makes "name%" from the current file. False (with the reason) when it cannot be made. The
// path is walked once; the backup is made with the mobile user's ids wherever that user could
// change the path.
bool makeBackup(const QByteArray &file, QString *error)
{
    const UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(file));
    if (!walk.isValid()) {
        if (walk.error() == ENOENT)
            return true; // nothing to keep
        *error = errnoText(walk.error());
        return false;
    }
    const bool made = walk.run(
        [&] { return makeBackupBeneath(walk.folder(), walk.name(), QFile::decodeName(file), error); });
    // A failure that left no text of its own is explained from errno, so the caller's message has
    // a reason to show.
    if (!made && error->isEmpty())
        *error = errnoText(errno);
    return made;
}

// The path of the first string or key holding NUL, if any. Iterative; the path is put
// together only for the text found.
std::optional<QVariantList> findNul(const PlistValue &root)
{
    // Characters already found clean: the keys of a list that was read share theirs across
    // its dictionaries, and are looked at once rather than in every dictionary. (The tree
    // keeps every text it holds alive during the walk, so a known address still holds the
    // same characters.)
    std::array<std::pair<const QChar *, qsizetype>, 64> clean{};
    // A table of 64 slots picked by address: 0x1230 shifted by 4 is 291, and 291 % 64 is slot 35.
    // Texts that meet in one slot overwrite each other, which costs another scan but never a wrong
    // answer, because address and length are both compared.
    const auto holdsNul = [&clean](const QString &text) {
        auto &known = clean[(quintptr(text.constData()) >> 4) % clean.size()];
        if (known.first == text.constData() && known.second == text.size())
            return false;
        if (text.contains(QChar(0)))
            return true;
        known = {text.constData(), text.size()};
        return false;
    };
    // A root that is itself a string has no steps, so its path is empty and pathText shows it as
    // "/".
    if (root.isStringObject())
        return holdsNul(root.toString()) ? std::optional<QVariantList>(QVariantList{}) : std::nullopt;
    struct Frame
    {
        const PlistValue *container;
        qsizetype next;
    };
    std::vector<Frame> stack;
    // The steps from the root to the element last taken from the innermost container.
    const auto pathHere = [&stack] {
        QVariantList path;
        for (const Frame &frame : stack) {
            // next was already advanced when the element was taken, so the element is at next - 1.
            // With frames at 2 in a dictionary and 3 in an array, the path is the key at index 1
            // followed by index 2.
            const qsizetype at = frame.next - 1;
            if (frame.container->isDictionary())
                path.append(frame.container->toDictionary().keyAt(at));
            else
                path.append(int(at));
        }
        return path;
    };
    if (root.isArray() || root.isDictionary())
        stack.push_back({&root, 0});
    while (!stack.empty()) {
        // This reference points into the vector and is invalid once push_back reallocates it, so
        // the push must stay the last step of the loop body.
        Frame &frame = stack.back();
        if (frame.next == frame.container->count()) {
            stack.pop_back();
            continue;
        }
        const qsizetype i = frame.next++;
        const PlistValue *child = nullptr;
        if (frame.container->isDictionary()) {
            const PlistDictionary &dictionary = frame.container->toDictionary();
            // The key is tested before its value, so a bad key is reported by the path that ends
            // in it.
            if (holdsNul(dictionary.keyAt(i)))
                return pathHere();
            child = &dictionary.valueAt(i);
        } else {
            child = &frame.container->toArray().at(i);
        }
        if (child->isStringObject() && holdsNul(child->toString()))
            return pathHere();
        if (child->isArray() || child->isDictionary())
            stack.push_back({child, 0});
    }
    return std::nullopt;
}

} // namespace

PropertyListDocument::ReadResult PropertyListDocument::read(const QString &path)
{
    return read(QFile::encodeName(path));
}

PropertyListDocument::ReadResult PropertyListDocument::read(const QByteArray &pathBytes)
{
    ReadResult result;
    const QString path = QFile::decodeName(pathBytes);
    // A missing or unreadable file is logged and gives a result that is neither loaded nor carries
    // an alert.
    if (pathBytes.isEmpty() || ::access(pathBytes.constData(), R_OK) != 0) {
        ZLOG("File at path '%s' does not exist", pathBytes.constData());
        return result;
    }
    QString reason;
    if (!SafeFileWriter::noteFile(pathBytes, &result.identity, &reason))
        return result; // status unknown: nothing read, no message
    // Set before the contents are parsed, so the identity is also known for a file that turns out
    // to be invalid.
    result.identityKnown = true;
    const QString invalid = localizedString("Property list %@ invalid: %@");
    struct stat st
    {
    };
    // An empty file is not an error: it opens as an empty dictionary and will be saved in the
    // binary form.
    if (::stat(result.identity.resolvedPathBytes.constData(), &st) == 0 && st.st_size == 0) {
        result.loaded = true;
        result.root = PlistValue::emptyDictionary();
        result.plistFormat = kFormatBinary;
        return result;
    }
    if (st.st_size > kMaxFileSize) {
        result.alert = fill(invalid, {path, localizedString("The file is larger than 1 GiB.")});
        return result;
    }
    QString error;
    // The resolved path from the identity is read, not the one passed in, so that the contents
    // belong to the file noted for saving. The limit is given again because the file may have
    // grown since its size was taken.
    const std::optional<QByteArray> data = RegularFile::readAll(
        result.identity.resolvedPathBytes, RegularFile::Links::Follow, kMaxFileSize, nullptr, &error);
    if (!data) {
        result.alert = fill(invalid, {path, error});
        return result;
    }
    PlistCodec::Format format = PlistCodec::Format::Xml;
    const std::optional<PlistValue> root = PlistCodec::fromData(*data, &format, &error);
    if (!root) {
        result.alert = fill(invalid, {path, error});
        return result;
    }
    result.loaded = true;
    result.root = *root;
    result.plistFormat = format == PlistCodec::Format::Binary ? kFormatBinary
                         : format == PlistCodec::Format::Xml  ? kFormatXml
                                                              : kFormatOpenStep;
    // Tabs are looked for in the raw bytes, before parsing drops the layout. Files with the suffix
    // "strings" and the other forms leave the flag false.
    if (result.plistFormat == kFormatXml && QFileInfo(path).suffix() != QLatin1String("strings"))
        result.hasTabulators = data->contains('\t');
    // Text with bytes its encoding cannot read was read with replacement characters: writing
    // that back would lose the bytes, so the file is only shown.
    bool exact = true;
    // This second decoding serves just to learn whether the text was exact; its result is
    // discarded.
    if (result.plistFormat == kFormatOpenStep)
        OpenStepPlistReader::decode(*data, &exact);
    // loaded stays true here, so an alert alone does not mean that reading failed.
    if (!exact) {
        result.readOnly = true;
        result.alert = fill(localizedString("%@ holds bytes that are not valid text in its encoding. It is "
                                            "opened read-only, so that none of them is lost."),
                            {path});
    }
    return result;
}

PropertyListDocument::SaveResult PropertyListDocument::write(const SafeFileWriter::Identity &identity,
                                                             const QByteArray &bytes, bool replaceChanged)
{
    SaveResult result;
    QString error;
    // Without a backup nothing is written: the result keeps its default of Failed and carries the
    // reason.
    if (!makeBackup(identity.resolvedPathBytes, &error)) {
        result.error =
            fill(localizedString("The backup of %@ could not be made (%@)."), {identity.resolvedPath, error});
        return result;
    }
    const SafeFileWriter::Outcome outcome = SafeFileWriter::save(identity, bytes, replaceChanged);
    result.result = outcome.result;
    result.error = outcome.error;
    return result;
}

void PropertyListDocument::adopt(const ReadResult &result)
{
    m_loaded = result.loaded;
    m_root = result.root;
    m_plistFormat = result.plistFormat;
    m_hasTabulators = result.hasTabulators;
    m_identity = result.identity;
    m_identityKnown = result.identityKnown;
    m_readOnly = result.readOnly;
    // The alert is kept as the reason serialize() gives when it refuses a read-only document.
    // Alerts of other results are not kept.
    m_readOnlyReason = result.readOnly ? result.alert : QString();
    // The revision rises even when loading failed, since the tree was replaced either way. The
    // changed mark is left alone; setModified() clears it.
    ++m_revision;
}

const PlistValue *PropertyListDocument::valueAtPath(const QVariantList &path) const
{
    return PropertyList::valueAtPath(m_root, path);
}

PlistValue *PropertyListDocument::mutableValueAtPath(const QVariantList &path)
{
    // The whole path is checked through the const lookup first. The loop below can then choose by
    // container kind and use each index or key without further tests.
    if (!valueAtPath(path))
        return nullptr;
    PlistValue *current = &m_root;
    for (const QVariant &step : path) {
        if (current->isArray())
            current = &current->array()[step.toLongLong()];
        else
            current = &current->dictionary().valueAt(current->toDictionary().indexOf(step.toString()));
    }
    return current;
}

void PropertyListDocument::touch()
{
    // Called after a change has been made, so a refused edit leaves both the revision and the
    // changed mark as they were.
    ++m_revision;
    m_changed = true;
}

void PropertyListDocument::setRoot(const PlistValue &root)
{
    if (m_readOnly)
        return;
    m_root = root;
    touch();
}

bool PropertyListDocument::replaceValue(const QVariantList &parentPath, const QVariant &step,
                                        const PlistValue &value)
{
    if (m_readOnly)
        return false;
    // The target must already exist, so replacing never adds a key. Because a step is always
    // appended, the root cannot be reached this way; setRoot() replaces it.
    if (!valueAtPath(parentPath + QVariantList{step}))
        return false;
    *mutableValueAtPath(parentPath + QVariantList{step}) = value;
    touch();
    return true;
}

bool PropertyListDocument::removeValue(const QVariantList &parentPath, const QVariant &step)
{
    if (m_readOnly)
        return false;
    // A value found at the full path proves that the parent exists and is an array or dictionary,
    // so the parent pointer below needs no null check.
    if (!valueAtPath(parentPath + QVariantList{step}))
        return false;
    PlistValue *parent = mutableValueAtPath(parentPath);
    if (parent->isArray())
        parent->array().removeAt(step.toLongLong());
    else
        parent->dictionary().remove(step.toString());
    touch();
    return true;
}

bool PropertyListDocument::moveInArray(const QVariantList &arrayPath, int from, int to)
{
    if (m_readOnly)
        return false;
    const PlistValue *array = valueAtPath(arrayPath);
    if (!array || !array->isArray() || from < 0 || to < 0 || from >= array->count() || to >= array->count())
        return false;
    // Moving an element onto itself succeeds without marking the document changed.
    if (from == to)
        return true;
    mutableValueAtPath(arrayPath)->array().move(from, to);
    touch();
    return true;
}

bool PropertyListDocument::insertValue(const QVariantList &parentPath, const QVariant &step,
                                       const PlistValue &value)
{
    if (m_readOnly)
        return false;
    // An empty parent path stands for the root. Unlike in the other edits, step is not looked up,
    // as the key may be new.
    const PlistValue *parent = valueAtPath(parentPath);
    if (!parent || !(parent->isArray() || parent->isDictionary()))
        return false;
    PlistValue *target = mutableValueAtPath(parentPath);
    if (target->isArray())
        target->array().append(value);
    else
        target->dictionary().insert(step.toString(), value);
    touch();
    return true;
}

QByteArray PropertyListDocument::serialize(QString *error) const
{
    if (m_readOnly) {
        *error = m_readOnlyReason;
        return {};
    }
    // The binary form keeps NUL; XML cannot.
    if (const std::optional<QVariantList> path =
            m_plistFormat == kFormatBinary ? std::nullopt : findNul(m_root)) {
        *error = localizedString("The text at %@ holds a NUL character, which a property list cannot keep.")
                     .replace(QLatin1String("%@"), PropertyList::pathText(*path));
        return {};
    }
    QString reason;
    const QByteArray bytes = m_plistFormat == kFormatBinary ? PlistCodec::toBinary(m_root, &reason)
                                                            : PlistCodec::toXml(m_root, &reason);
    // Empty bytes are the sign of failure, and error is written only then. Callers should test the
    // returned bytes, not the error text, which a successful call leaves untouched.
    if (bytes.isEmpty())
        *error = reason;
    return bytes;
}

} // namespace zembo
