// The multipart reader under every split of its input.
#include "sharing/MultipartUploadReader.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace zembo;

// The same body is fed in 300 different splits, and each time the content must come out byte for
// byte, without the delimiters around it.
TEST(MultipartUploadReaderTest, AnySplitGivesExactlyThePart)
{
    QByteArray content;
    // The fixed seed gives the same content and splits on each run of the test, so a failing run
    // number can be reproduced. The bytes cover 0 to 255, so NUL, CR and LF may occur in the
    // content.
    QRandomGenerator rng(7);
    for (int i = 0; i < 3000; ++i)
        content.append(char(rng.bounded(256)));
    // The real delimiter is "\r\n--bound". Here the match breaks one byte before its end, so a
    // reader that held these 8 bytes back must still hand them out. The next line breaks off at
    // "\r\n-", and the CR that follows already starts the real delimiter.
    content += "\r\n--boun"; // a near-delimiter inside the content
    content += "\r\n-";
    const QByteArray body =
        "--bound\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n" + content +
        "\r\n--bound--\r\n";
    for (int run = 0; run < 300; ++run) {
        // The boundary is given without the leading dashes that it has in the body.
        MultipartUploadReader reader("bound");
        QByteArray got, header;
        // The header is assigned, not appended, so the check for a.bin at the end needs the name
        // whole in the last call. Content may come in many pieces and is appended.
        reader.onHeader = [&](const QByteArray &h) {
            header = h;
            return true;
        };
        reader.onContent = [&](const char *d, size_t n) {
            got.append(d, qsizetype(n));
            return true;
        };
        int at = 0;
        while (at < body.size()) {
            // Run 0 feeds single bytes, so each delimiter is split at every place. Later runs take
            // 1 to 63 bytes, as the upper bound is excluded, cut to what is left: with 10 bytes to
            // go and n = 40, take is 10.
            const int n = run == 0 ? 1 : int(rng.bounded(1, 64));
            const int take = std::min<int>(n, int(body.size()) - at);
            ASSERT_TRUE(reader.feed(body.constData() + at, size_t(take)));
            at += take;
        }
        ASSERT_EQ(reader.state(), MultipartUploadReader::State::Done) << run;
        ASSERT_EQ(got, content) << run;
        EXPECT_TRUE(header.contains("a.bin"));
    }
}

// The three elements are split at "; "; the name is what follows "filename=" with its
// double quotes dropped, cut after its last backslash.
TEST(MultipartUploadReaderTest, DispositionNamesTheFileAfterFilename)
{
    using D = MultipartUploadReader::Disposition;
    // The elements count by position: with filename and name swapped, the second is not
    // name="file" and the result is NotFileField. An empty file name is still a File, so the
    // result, not the name, tells a refusal.
    const struct
    {
        QByteArray value;
        D result;
        QByteArray fileName;
    } cases[] = {
        {R"(form-data; name="file"; filename="a b.txt")", D::File, "a b.txt"},
        {R"(form-data; name="file"; filename=plain.txt)", D::File, "plain.txt"},
        {R"(form-data; name="file"; filename="semi;colon.txt")", D::File, "semi;colon.txt"},
        // Every quote goes, escaped or not; a backslash cuts the name.
        {R"(form-data; name="file"; filename="say "hi".txt")", D::File, "say hi.txt"},
        {R"(form-data; name="file"; filename="a\"b.txt")", D::File, "b.txt"},
        {R"(form-data; name="file"; filename="C:\Users\me\win.txt")", D::File, "win.txt"},
        {R"(form-data; name="file"; filename="")", D::File, ""},
        // Elements are split at "; " only.
        {R"(form-data; name="file"; filename="a; b.txt")", D::NotThreeElements, ""},
        {R"(form-data;name="file";filename="a.txt")", D::NotThreeElements, ""},
        {R"(form-data; name="file")", D::NotThreeElements, ""},
        {R"(Form-Data; name="file"; filename="a.txt")", D::NotFormData, ""},
        {R"(form-data; name=file; filename="a.txt")", D::NotFileField, ""},
        {R"(form-data; filename="a.txt"; name="file")", D::NotFileField, ""},
        {R"(form-data; name="file"; filename*=UTF-8''a.txt)", D::NoFileName, ""},
    };
    for (const auto &c : cases) {
        QList<QByteArray> elements;
        QByteArray fileName;
        EXPECT_EQ(MultipartUploadReader::readDisposition(c.value, &elements, &fileName), c.result)
            << c.value.constData();
        // fileName starts empty for each case, so this also shows that a refused value leaves no
        // name behind.
        EXPECT_EQ(fileName, c.fileName) << c.value.constData();
    }
}

TEST(MultipartUploadReaderTest, BoundaryIsTakenFromTheContentType)
{
    // The quotes go but the blank inside them stays part of the boundary.
    EXPECT_EQ(MultipartUploadReader::boundaryFromContentType("multipart/form-data; boundary=\"q b\""),
              QByteArray("q b"));
    EXPECT_TRUE(MultipartUploadReader::boundaryFromContentType("text/plain").isEmpty());
}
