#pragma once

#include "core/types/UrlOrigin.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace zembo {

class Screen;
class ViewerHost;

// What a viewer is asked to open.
struct ViewerRequest
{
    // The path as text, for titles and messages. A name whose bytes are no UTF-8 reads with
    // U+FFFD here and may name another file, so only a viewer without `opensByBytes` (never
    // handed such a name) opens by it.
    QString path;
    // The local paths of the other files shown beside it (for paging through pictures); names
    // that are no text are left out.
    QStringList siblingPaths = {};
    UrlOrigin origin = UrlOrigin::User;
    ViewerHost *host = nullptr;
    // The file: the listing record's file URL, whose path keeps the name's bytes.
    QUrl fileURL = {};
    // The paths of the files beside it as the bytes the system sees, names that are no text
    // included.
    QList<QByteArray> siblingPathBytes = {};

    // What a viewer with `opensByBytes` opens: the bytes of `fileURL`'s path (of `path` when
    // no URL is given).
    QByteArray pathBytes() const;
    // The files beside it for such a viewer: `siblingPathBytes` (`siblingPaths` as bytes when
    // none are given).
    QList<QByteArray> siblingBytes() const;
};

// How the browser copies its bar colours onto a viewer's bars (see ViewerBarLooks).
enum class ViewerLook { PDF, Archive, Image, Text, PropertyList, Database, Audio, Web, None };

// The screen a viewer made for a request and how it is to be presented.
struct ViewerPresentation
{
    enum class Wrap { NavigationController, NavigationControllerWithToolbar, None };

    Screen *screen = nullptr; // handed over to the presenter
    Wrap wrap = Wrap::NavigationController;
    ViewerLook look = ViewerLook::Text;
};

// A viewer library's entry: its identifier (one of the type registry's), the factory, and
// whether it acts on the file (mounts, installs, unpacks) instead of only showing it. The
// factory answers none when it acted itself or refused after its own alert.
struct ViewerRegistration
{
    QString viewerID;
    std::function<std::optional<ViewerPresentation>(const ViewerRequest &)> factory;
    bool acts = false;
    // The factory opens (and saves) the file by the bytes of `fileURL`. Without it the
    // browser refuses a file whose name does not survive as text, with an alert, rather
    // than let the viewer reach its look-alike.
    bool opensByBytes = false;
    // When set: whether the viewer can show the file at this file URL. The browser does not
    // offer a viewer for a file it cannot show; with no viewer left the file is one of an
    // unknown type.
    std::function<bool(const QUrl &fileURL)> shows = {};
};

// The viewer screens of the program, registered at start-up by each viewer library (the
// core knows no screen). Main thread only.
class ViewerScreenRegistry
{
public:
    static ViewerScreenRegistry &shared();

    // A later registration of the same identifier replaces the earlier one.
    void registerViewer(ViewerRegistration registration);
    void unregisterViewer(const QString &viewerID);
    const ViewerRegistration *registrationForViewerID(const QString &viewerID) const;
    // True for an identifier of the program's own viewers ("eu.brumvek.zembo." prefix).
    static bool isBuiltInViewerID(const QString &viewerID);
    void clear();

private:
    QList<ViewerRegistration> m_registrations;
};

} // namespace zembo
