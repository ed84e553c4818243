#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>

class QPdfDocument;

namespace zembo {

// Loads a PDF document only after a process of its own (the program "zembo-pdf-probe",
// beside the executable) has loaded the same file within a time limit. The PDF library
// cannot be stopped once a load has begun, and a hostile file (a page tree that lists
// itself) keeps it busy for good while it holds the library's one lock; the probe that does
// not answer in time, or whose screen goes away meanwhile, is killed instead.
//
// The probe reads the document from descriptor 3 and the password from its standard input
// and writes one line: "ready PAGES", "locked" or "failed". Started with "--wait" it first
// waits, its libraries loaded, for the document's descriptor (and then the password) to come
// through its standard input: one such probe is kept ready, so that the next document does
// not wait for a program to start.

class PDFLoadProbe
{
public:
    enum class Outcome { Ready, Locked, Failed, TimedOut, Cancelled };

    // The probe program (tests point it at the built one).
    static QString &programPath();
    // How long a load may take (tests shorten it).
    static std::chrono::milliseconds &timeLimit();
    // Probes working on a document now, in every thread (the one kept ready is not counted).
    static int running();
    // Starts the probe kept ready, when there is none (the viewer's registration calls it, so
    // that the first document finds it; each load starts the next). While the probe started
    // early waits for its load, it is left for that load until the time limit has passed (from
    // the first such call on the main thread, the application object made), then ended and
    // collected and the ready one started.
    static void prepare();
    // Called first thing in main(), before the application object, any screen or any other
    // thread. The first of paths named ".pdf" that opens as a regular file is checked at once
    // by a copy of this process (forked, so no program start; held to the time limit in CPU
    // time too): the first load of that very file, unchanged and without a password, takes its
    // answer (within the time limit, see prepare()). Without such a path it starts the probe
    // kept ready.
    static void startEarly(const QList<QByteArray> &paths);

    // Opens the regular file at path, has the probe load it (with the password, when not
    // empty) and, when it answered "ready", loads document from the same open file. Any
    // thread; blocks until the probe has answered, failed, run out of time or cancelled was
    // set. Only a Ready outcome leaves anything loaded.
    static Outcome loadDocument(QPdfDocument &document, const QByteArray &path, const QByteArray &password,
                                const std::atomic<bool> *cancelled);

private:
    static Outcome probe(int fd, const QByteArray &password, const std::atomic<bool> *cancelled);
};

} // namespace zembo
