/*
 * Feeds hand-built WebDAV answers to WebDAVMultistatus and checks the entries, verdict and error
 * text that come back. The builders nest into each other, propstat() into response() into doc(),
 * and readAll() pushes the bytes through one reader and closes with finish(); a reading is good
 * only when every feed and the finish succeeded. Tests of content go through readChecked(), which
 * compares chunked readings with the whole one. Tests that need the reader itself, as for
 * pastLimits(), drive one directly. Endless answers are read in a forked child, so running out of
 * memory ends only the child.
 */
#include <QTemporaryFile>
// The streaming multistatus reader on a table of answers, each fed whole and in chunks of
// every small size, plus the limits (entity expansion, text length, external entities).
#include "platform/net/WebDAVMultistatus.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zembo {
namespace {

// The declaration and its line break take 39 bytes, which DeclaredEntitiesAreRefused cuts off with
// mid(39) to put a document type in front, so the two must change together. extraNs lands inside
// the start tag and has to begin with a space. Nothing is escaped in these builders, which lets
// tests pass markup and entity references through.
QByteArray doc(const QByteArray &responses, const QByteArray &extraNs = "")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\"" + extraNs + ">" +
           responses + "</D:multistatus>";
}

QByteArray response(const QByteArray &href, const QByteArray &propstats)
{
    return "<D:response><D:href>" + href + "</D:href>" + propstats + "</D:response>";
}

QByteArray propstat(const QByteArray &props, const QByteArray &status = "HTTP/1.1 200 OK")
{
    return "<D:propstat><D:prop>" + props + "</D:prop><D:status>" + status + "</D:status></D:propstat>";
}

struct MultistatusReading
{
    bool ok = false;
    std::vector<WebDAVResponseEntry> entries;
    QString error;
};

MultistatusReading readAll(const QByteArray &bytes, qsizetype chunk)
{
    MultistatusReading outcome;
    WebDAVMultistatus reader;
    bool ok = true;
    // The chunk size must be above zero or the loop never moves on. feed() stands before the && so
    // the reader gets the rest of the bytes even after it has refused some, and one refusal keeps
    // the verdict false. Empty input makes no feed at all and is judged by finish() alone.
    for (qsizetype at = 0; at < bytes.size(); at += chunk)
        ok = reader.feed(bytes.mid(at, chunk), outcome.entries) && ok;
    outcome.ok = reader.finish(outcome.entries) && ok;
    outcome.error = reader.errorString();
    return outcome;
}

// The same result for every way the bytes arrive.
MultistatusReading readChecked(const QByteArray &bytes)
{
    const MultistatusReading whole = readAll(bytes, bytes.size() + 1);
    for (const qsizetype chunk : {1, 2, 3, 7, 64}) {
        const MultistatusReading split = readAll(bytes, chunk);
        EXPECT_EQ(split.ok, whole.ok) << "chunk " << chunk;
        EXPECT_EQ(split.entries.size(), whole.entries.size()) << "chunk " << chunk;
        // Stops at the shorter list, since a difference in size is already reported above and must
        // not become a read past the end. Of the properties only the first propstat's displayname
        // is compared, a text that small chunks deliver in parts.
        for (size_t i = 0; i < std::min(split.entries.size(), whole.entries.size()); ++i) {
            EXPECT_EQ(split.entries[i].href, whole.entries[i].href);
            EXPECT_EQ(split.entries[i].propstats.size(), whole.entries[i].propstats.size());
            if (!split.entries[i].propstats.isEmpty() && !whole.entries[i].propstats.isEmpty()) {
                EXPECT_EQ(split.entries[i].propstats[0].displayname,
                          whole.entries[i].propstats[0].displayname);
            }
        }
    }
    return whole;
}

TEST(WebDAVMultistatusTest, ReadsResponsesPropstatsAndProperties)
{
    const QByteArray bytes =
        doc(response("/dav/", propstat("<D:resourcetype><D:collection/></D:resourcetype>")) +
            response("/dav/My%20File.txt",
                     propstat("<D:getcontentlength>42</D:getcontentlength>"
                              "<D:getlastmodified>Mon, 12 Jan 2015 10:00:00 GMT</D:getlastmodified>"
                              "<D:creationdate>2015-01-12T10:00:00Z</D:creationdate>"
                              "<D:displayname> Shown  Name </D:displayname><D:resourcetype/>") +
                         propstat("<D:quota-used-bytes/>", "HTTP/1.1 404 Not Found")) +
            "<D:response><D:href>/dav/gone</D:href><D:status>HTTP/1.1 423 Locked</D:status></D:response>");
    const MultistatusReading out = readChecked(bytes);
    ASSERT_TRUE(out.ok) << out.error.toStdString();
    ASSERT_EQ(out.entries.size(), 3u);
    EXPECT_EQ(out.entries[0].href, "/dav/");
    ASSERT_EQ(out.entries[0].propstats.size(), 1);
    EXPECT_TRUE(out.entries[0].propstats[0].hasResourcetype);
    EXPECT_TRUE(out.entries[0].propstats[0].collection);
    const WebDAVResponseEntry &file = out.entries[1];
    EXPECT_EQ(file.href, "/dav/My%20File.txt");
    ASSERT_EQ(file.propstats.size(), 2);
    EXPECT_EQ(file.propstats[0].statusCode, 200);
    EXPECT_EQ(file.propstats[0].getcontentlength, "42");
    EXPECT_EQ(file.propstats[0].getlastmodified, "Mon, 12 Jan 2015 10:00:00 GMT");
    EXPECT_EQ(file.propstats[0].creationdate, "2015-01-12T10:00:00Z");
    EXPECT_EQ(file.propstats[0].displayname, " Shown  Name ");
    EXPECT_TRUE(file.propstats[0].hasResourcetype);
    // The file sent an empty resourcetype, so the property counts as present and the entry as no
    // collection; the two flags keep that apart from a server that sent none.
    EXPECT_FALSE(file.propstats[0].collection);
    EXPECT_EQ(file.propstats[1].statusCode, 404);
    EXPECT_EQ(out.entries[2].statusCode, 423);
    EXPECT_TRUE(out.entries[2].propstats.isEmpty());
}

TEST(WebDAVMultistatusTest, TableOfAnswers)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool ok;
        QStringList hrefs;
        int firstStatus = -1; // status code of the first propstat of the last entry
    };
    const QByteArray folder = response("/d/", propstat("<D:resourcetype><D:collection/></D:resourcetype>"));
    // The hrefs and the status are compared only in cases that must read well. A status line that
    // cannot be read gives 0 and does not spoil the answer, and the default namespace case has no
    // prefix D, so elements must be known by namespace. The case cut short keeps 60 bytes, 39 of
    // declaration and 21 of the root's unfinished start tag.
    const Case cases[] = {
        {"single response", doc(folder), true, {"/d/"}, 200},
        {"own response last", doc(response("/d/a", propstat("")) + folder), true, {"/d/a", "/d/"}, 200},
        {"lone 404",
         doc(response("/d/a", propstat("<D:resourcetype/>", "HTTP/1.1 404 Not Found"))),
         true,
         {"/d/a"},
         404},
        {"status without reason", doc(response("/d/a", propstat("", "HTTP/1.1 200"))), true, {"/d/a"}, 200},
        {"unreadable status", doc(response("/d/a", propstat("", "OK"))), true, {"/d/a"}, 0},
        {"absolute href", doc(response("http://h:8/d/a", propstat(""))), true, {"http://h:8/d/a"}, 200},
        {"encoded slash", doc(response("/d/a%2Fb", propstat(""))), true, {"/d/a%2Fb"}, 200},
        {"default namespace",
         "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\"><response><href>/d/x</href><propstat><prop>"
         "<getcontentlength>5</getcontentlength></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
         "</multistatus>",
         true,
         {"/d/x"},
         200},
        {"foreign property",
         doc(response("/d/a", propstat("<Z:x><D:displayname>no</D:displayname></Z:x>"
                                       "<D:getcontentlength>3</D:getcontentlength>")) +
                 response("/d/b", propstat("")),
             " xmlns:Z=\"urn:other\""),
         true,
         {"/d/a", "/d/b"},
         200},
        {"not multistatus", "<?xml version=\"1.0\"?><D:prop xmlns:D=\"DAV:\"/>", false, {}},
        {"html", "<html><body>Error</body></html>", false, {}},
        {"cut short", doc(folder).left(60), false, {}},
        {"not XML", "HTTP/1.1 200 OK", false, {}},
        {"empty", "", false, {}},
    };
    for (const Case &c : cases) {
        const MultistatusReading out = readChecked(c.bytes);
        EXPECT_EQ(out.ok, c.ok) << c.name << ": " << out.error.toStdString();
        // An answer of the wrong form is within every limit.
        WebDAVMultistatus reader;
        std::vector<WebDAVResponseEntry> entries;
        reader.feed(c.bytes, entries);
        reader.finish(entries);
        EXPECT_FALSE(reader.pastLimits()) << c.name;
        if (!c.ok)
            continue;
        QStringList hrefs;
        for (const auto &entry : out.entries)
            hrefs << entry.href;
        EXPECT_EQ(hrefs, c.hrefs) << c.name;
        if (c.firstStatus >= 0 && !out.entries.empty() && !out.entries.back().propstats.isEmpty()) {
            EXPECT_EQ(out.entries.back().propstats[0].statusCode, c.firstStatus) << c.name;
        }
    }
}

TEST(WebDAVMultistatusTest, ForeignElementsChangeNothingAndAreNamedOnce)
{
    // One foreign element stands before getcontentlength and one after it, both in the same
    // namespace, so the length must survive them and the list must hold that namespace once.
    const QByteArray bytes =
        doc(response("/d/a", propstat("<Z:x>1</Z:x><D:getcontentlength>3</D:getcontentlength><Z:y/>")),
            " xmlns:Z=\"urn:other\"");
    WebDAVMultistatus reader;
    std::vector<WebDAVResponseEntry> entries;
    ASSERT_TRUE(reader.feed(bytes, entries));
    ASSERT_TRUE(reader.finish(entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].propstats[0].getcontentlength, "3");
    EXPECT_EQ(reader.skippedNamespaces(), QStringList{"urn:other"});
}

TEST(WebDAVMultistatusTest, EntityBombIsRefused)
{
    QByteArray dtd = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a0 \"xxxxxxxxxx\">";
    // Each entity is ten times the one before: a0 has 10 characters, a1 has 100, and a9 would have
    // 10,000,000,000. In each round the first arg() fills %1 with i and the second fills all ten
    // %2 with i - 1.
    for (int i = 1; i < 10; ++i)
        dtd += QString("<!ENTITY a%1 \"&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;\">")
                   .arg(i)
                   .arg(i - 1)
                   .toLatin1();
    dtd += "]>";
    const QByteArray bytes = dtd + "<D:multistatus xmlns:D=\"DAV:\">" +
                             response("/d/a", propstat("<D:displayname>&a9;</D:displayname>")) +
                             "</D:multistatus>";
    const MultistatusReading out = readAll(bytes, 4096);
    EXPECT_FALSE(out.ok);
}

TEST(WebDAVMultistatusTest, ExternalEntityIsNeverLoaded)
{
    QTemporaryFile secret;
    ASSERT_TRUE(secret.open());
    secret.write("SECRET");
    secret.flush();
    const QByteArray bytes = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY e SYSTEM \"file://" +
                             secret.fileName().toUtf8() + "\">]><D:multistatus xmlns:D=\"DAV:\">" +
                             response("/d/a", propstat("<D:displayname>&e;</D:displayname>")) +
                             "</D:multistatus>";
    const MultistatusReading out = readAll(bytes, 4096);
    // The verdict is not checked, because refusing the answer and reading it without the entity
    // are both accepted; only the file's text must not appear.
    for (const auto &entry : out.entries) {
        for (const auto &p : entry.propstats)
            EXPECT_FALSE(p.displayname.value_or(QString()).contains("SECRET"));
    }
}

TEST(WebDAVMultistatusTest, HugeTextNodeIsRefused)
{
    // The texts lie ten characters above and ten below the limit. They arrive 1000 bytes at a
    // time, so a text longer than that has to be measured across feeds and not within one.
    const QByteArray big(WebDAVMultistatus::MaxTextLength + 10, 'n');
    const MultistatusReading out =
        readAll(doc(response("/d/a", propstat("<D:displayname>" + big + "</D:displayname>"))), 1000);
    EXPECT_FALSE(out.ok);
    const QByteArray fits(WebDAVMultistatus::MaxTextLength - 10, 'n');
    EXPECT_TRUE(
        readAll(doc(response("/d/a", propstat("<D:displayname>" + fits + "</D:displayname>"))), 1000).ok);
}

// An answer that declares an entity is refused before any reference to it is expanded: one
// entity of 1,000 characters referenced 600,000 times would hold 1.2 GB.
TEST(WebDAVMultistatusTest, DeclaredEntitiesAreRefused)
{
    // 1.8 MB of references stand for 600 million characters, which at two bytes each in a QString
    // make the 1.2 GB.
    const QByteArray many = QByteArray("&e;").repeated(600000);
    const QByteArray bytes =
        "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY e \"" + QByteArray(1000, 'x') + "\">]>" +
        doc(response("/d/a", propstat("<Z:x>" + many + "</Z:x>")), " xmlns:Z=\"urn:other\"");
    WebDAVMultistatus reader;
    std::vector<WebDAVResponseEntry> entries;
    EXPECT_FALSE(reader.feed(bytes, entries));
    EXPECT_EQ(reader.errorString(), "The answer declares entities");
    EXPECT_TRUE(reader.pastLimits());
    EXPECT_TRUE(entries.empty());
    // A document type without entities is read as before.
    const MultistatusReading plain = readChecked("<?xml version=\"1.0\"?><!DOCTYPE multistatus>" +
                                                 doc(response("/d/a", propstat(""))).mid(39));
    EXPECT_TRUE(plain.ok) << plain.error.toStdString();
    EXPECT_EQ(plain.entries.size(), 1u);
}

// Each limit is met exactly and refused one past it, and nothing more is read once it is.
TEST(WebDAVMultistatusTest, AnswersAreReadWithinTheirLimits)
{
    const QByteArray one = response("/d/a", propstat("<D:getcontentlength>1</D:getcontentlength>"));
    const QByteArray three = doc(one + one + one);
    struct Case
    {
        const char *name;
        WebDAVMultistatus::Limits limits;
        QByteArray bytes;
        const char *error; // empty: read whole
    };
    const qint64 big = qint64(1) << 40;
    // The limits stand in the order bytes, responses, longest piece. The byte limit counts the
    // whole document, so three.size() passes and one less is refused. The pieces of 20,000 bytes
    // go past 4096 during the fifth feed of 1000, long before they end. The 5000 comments have 8
    // bytes each, 40,000 in all, and pass because each is measured alone.
    const Case cases[] = {
        {"responses at the limit", {big, 3, big}, three, ""},
        {"one response past it", {big, 2, big}, three, "The answer holds more than 2 responses"},
        {"bytes at the limit", {three.size(), big, big}, three, ""},
        {"one byte past it", {three.size() - 1, big, big}, three, "The answer is longer than"},
        {"text that goes on",
         {big, big, 4096},
         doc(response("/d/a", propstat("<Z:t>" + QByteArray(20000, 't') + "</Z:t>")), " xmlns:Z=\"z\""),
         "A piece of the answer is longer than 4096 bytes"},
        {"a comment that goes on",
         {big, big, 4096},
         doc("<!--" + QByteArray(20000, 'c') + "-->"),
         "A piece of the answer is longer than 4096 bytes"},
        {"a tag that goes on",
         {big, big, 4096},
         doc("<D:response z=\"" + QByteArray(20000, 'a') + "\"/>"),
         "A piece of the answer is longer than 4096 bytes"},
        // Many short pieces are no long one.
        {"many pieces", {big, big, 4096}, doc(QByteArray("<!--c-->").repeated(5000) + one), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WebDAVMultistatus reader(c.limits);
        std::vector<WebDAVResponseEntry> entries;
        bool ok = true;
        // Unlike readAll() this stops feeding at the first refusal. finish() still runs after it,
        // and the error text must outlast that call.
        for (qsizetype at = 0; at < c.bytes.size() && ok; at += 1000)
            ok = reader.feed(c.bytes.mid(at, 1000), entries);
        ok = reader.finish(entries) && ok;
        if (*c.error == '\0') {
            EXPECT_TRUE(ok) << reader.errorString().toStdString();
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(reader.pastLimits());
        EXPECT_TRUE(reader.errorString().startsWith(c.error)) << reader.errorString().toStdString();
        EXPECT_LE(entries.size(), 2u);
        // Nothing more is taken once the answer is refused.
        const size_t kept = entries.size();
        EXPECT_FALSE(reader.feed(one, entries));
        EXPECT_EQ(entries.size(), kept);
    }
}

// Runs `body` in a child process whose address space is limited to 1 GiB; its exit status
// (a signal, such as the abort of a failed allocation, reads as -1).
int inLimitedChild(const std::function<int()> &body)
{
    // The limit is set after the fork and so binds only the child. A failed expectation in the
    // child would not reach the parent's results, so the body reports through the exit status,
    // which is 0 to 255 and cannot be mistaken for -1 or -2.
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(90);
        // _exit() skips the exit handlers and the buffered output that the child inherited from
        // the test process.
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Feeds what `next` makes, piece after piece, until the reader refuses the answer; 0 when it
// did with an error starting with `error`, 1 for another error, 2 when it never did.
int feedUntilRefused(const std::function<QByteArray(qint64)> &next, const QString &error)
{
    WebDAVMultistatus reader;
    std::vector<WebDAVResponseEntry> entries;
    // Each piece is made when it is needed and dropped after its feed, so what grows is the reader
    // and the entries, which are not emptied in between. The bound of 100,000 pieces turns a
    // reader that accepts everything into the result 2 and not an endless loop. finish() is not
    // called, since these answers have no end.
    for (qint64 piece = 0; piece < 100000; ++piece) {
        if (!reader.feed(next(piece), entries))
            return reader.errorString().startsWith(error) ? 0 : 1;
    }
    return 2;
}

// Answers that never end, each read with the limits the store uses, in a process of 1 GiB:
// the reader refuses each with its error instead of running out of memory.
TEST(WebDAVMultistatusTest, EndlessAnswersEndWithTheirErrorInBoundedMemory)
{
    // The declaration is 21 bytes long, and the entity case below removes it with head.mid(21) to
    // place its own declaration and document type first.
    const QByteArray head = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" xmlns:Z=\"z\">";
    // Responses one after another, 25,000 a piece.
    EXPECT_EQ(inLimitedChild([&] {
                  return feedUntilRefused(
                      [&](qint64 piece) {
                          // The first 160 pieces make exactly 4,000,000 responses, so the refusal
                          // is due in the piece with index 160. The running number makes every
                          // href different.
                          QByteArray bytes = piece == 0 ? head : QByteArray();
                          for (int i = 0; i < 25000; ++i)
                              bytes += "<D:response><D:href>/e/" + QByteArray::number(piece * 25000 + i) +
                                       "</D:href></D:response>";
                          return bytes;
                      },
                      "The answer holds more than 4000000 responses");
              }),
              0);
    // One text, one comment that never ends.
    for (const QByteArray &open : {QByteArray("<Z:t>"), QByteArray("<!--")}) {
        SCOPED_TRACE(open.constData());
        // Piece 0 opens the element or comment and each later one adds 1 MiB without closing it.
        // The loop could ask for nearly 98 GiB, so a reader that stored it all would hit the
        // child's limit first.
        EXPECT_EQ(inLimitedChild([&] {
                      return feedUntilRefused(
                          [&](qint64 piece) { return piece == 0 ? head + open : QByteArray(1 << 20, 'x'); },
                          "A piece of the answer is longer than");
                  }),
                  0);
    }
    // One entity referenced over and over.
    EXPECT_EQ(inLimitedChild([&] {
                  return feedUntilRefused(
                      [&](qint64 piece) {
                          // Every later piece is 300,000 bytes of references that stand for 100
                          // million characters. The entity is declared in piece 0, so a reader
                          // that refuses it there never has to see them.
                          return piece == 0 ? "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY e \"" +
                                                  QByteArray(1000, 'x') + "\">]>" + head.mid(21) + "<Z:t>"
                                            : QByteArray("&e;").repeated(100000);
                      },
                      "The answer declares entities");
              }),
              0);
}

TEST(WebDAVMultistatusTest, StatusLines)
{
    // 0 means that no status could be read. Extra blanks and a missing reason are accepted, but
    // the line must begin with the protocol, and the code 20 has too few digits.
    EXPECT_EQ(WebDAVMultistatus::statusCodeOfLine(u"HTTP/1.1 200 OK"), 200);
    EXPECT_EQ(WebDAVMultistatus::statusCodeOfLine(u"  HTTP/1.1   404  "), 404);
    EXPECT_EQ(WebDAVMultistatus::statusCodeOfLine(u"HTTP/1.1 20"), 0);
    EXPECT_EQ(WebDAVMultistatus::statusCodeOfLine(u"200 OK"), 0);
    EXPECT_EQ(WebDAVMultistatus::statusCodeOfLine(u""), 0);
}

} // namespace
} // namespace zembo
