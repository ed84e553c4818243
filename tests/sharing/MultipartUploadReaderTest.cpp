// The multipart reader under every split of its input.
#include "sharing/MultipartUploadReader.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace zembo;

TEST(MultipartUploadReaderTest, AnySplitGivesExactlyThePart)
{
    QByteArray content;
    QRandomGenerator rng(7);
    for (int i = 0; i < 3000; ++i)
        content.append(char(rng.bounded(256)));
    content += "\r\n--boun"; // a near-delimiter inside the content
    content += "\r\n-";
    const QByteArray body =
        "--bound\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n" + content +
        "\r\n--bound--\r\n";
    for (int run = 0; run < 300; ++run) {
        MultipartUploadReader reader("bound");
        QByteArray got, header;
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

TEST(MultipartUploadReaderTest, DispositionParametersAreQuotedStrings)
{
    const struct
    {
        QByteArray value;
        QByteArray fileName;
    } cases[] = {
        {R"(form-data; name="file"; filename="a b.txt")", "a b.txt"},
        {R"(form-data; name="file"; filename="semi;colon \"q\".txt")", "semi;colon \"q\".txt"},
        {R"(form-data; filename=plain.txt; name=file)", "plain.txt"},
    };
    for (const auto &c : cases) {
        QByteArray type, name, fileName;
        bool has = false;
        ASSERT_TRUE(MultipartUploadReader::parseDisposition(c.value, &type, &name, &fileName, &has))
            << c.value.constData();
        EXPECT_EQ(type, QByteArray("form-data"));
        EXPECT_EQ(name, QByteArray("file"));
        EXPECT_TRUE(has);
        EXPECT_EQ(fileName, c.fileName);
    }
    EXPECT_EQ(MultipartUploadReader::boundaryFromContentType("multipart/form-data; boundary=\"q b\""),
              QByteArray("q b"));
    EXPECT_TRUE(MultipartUploadReader::boundaryFromContentType("text/plain").isEmpty());
}
