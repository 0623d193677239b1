#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <cerrno>
#include <csignal>

#include "recording/ChunkWriter.h"
#include "uploads/ChunkFile.h"
#include "AudioTestSupport.h"

using namespace audiotest;

namespace {

struct Recorded
{
    std::vector<ChunkWriter::Chunk> chunks;
    int failures = 0;
    int error = 0; // the errno of the last failure
};

std::shared_ptr<ChunkWriter> makeWriter(int take, int channels, const QString &dir, Recorded &recorded)
{
    ChunkWriter::Callbacks callbacks;
    callbacks.onChunk = [&recorded](const ChunkWriter::Chunk &chunk) { recorded.chunks.push_back(chunk); };
    callbacks.onFailure = [&recorded](int error) {
        ++recorded.failures;
        recorded.error = error;
    };
    return ChunkWriter::create(take, channels, dir, callbacks);
}

void feed(ChunkWriter &writer, const std::vector<AudioBlockPtr> &input)
{
    for (const auto &block : input)
        writer.append(*block);
}

QStringList files(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

}

// 25 s of audio: 1172 input frames plus the encoder's priming frame give 1173
// packets, so two full files of 469 packets and a last one of 235.
TEST(ChunkWriter, CutsFilesAfter469PacketsAndNumbersThemWithinTheTake)
{
    QTemporaryDir dir;
    Recorded recorded;
    auto writer = makeWriter(3, 1, dir.path(), recorded);
    ASSERT_TRUE(writer);

    const auto input = blocks(noise(25.0));
    // The encoder looks one frame ahead and starts with a priming packet, so
    // block k+1 yields packet k: block 470 yields the 469th packet, which closes
    // the first file, and block 471 opens the next one under its ".part" name.
    size_t fed = 0;
    while (recorded.chunks.empty() && fed < input.size())
        writer->append(*input[fed++]);
    EXPECT_EQ(fed, 470u);
    EXPECT_EQ(files(dir.path()), QStringList{"take-3-0.aac"});
    ASSERT_EQ(recorded.chunks.size(), 1u);
    EXPECT_EQ(recorded.chunks[0].frames, 469 * 1024);
    writer->append(*input[fed++]);
    EXPECT_EQ(files(dir.path()), (QStringList{"take-3-0.aac", "take-3-1.aac.part"}));

    feed(*writer, std::vector(input.begin() + qsizetype(fed), input.end()));
    EXPECT_EQ(writer->finish(), 3);
    EXPECT_EQ(writer->finish(), 3) << "a second finish writes nothing";

    EXPECT_EQ(files(dir.path()), (QStringList{"take-3-0.aac", "take-3-1.aac", "take-3-2.aac"}));
    ASSERT_EQ(recorded.chunks.size(), 3u);
    const int expected[] = {469, 469, 235};
    for (int seq = 0; seq < 3; ++seq) {
        const QString path = dir.filePath(ChunkFile::fileName(3, seq));
        EXPECT_EQ(recorded.chunks[seq].take, 3);
        EXPECT_EQ(recorded.chunks[seq].seq, seq);
        EXPECT_EQ(recorded.chunks[seq].frames, expected[seq] * 1024);
        EXPECT_EQ(recorded.chunks[seq].sampleRate, 48000);
        EXPECT_EQ(adtsFrames(path), expected[seq]);
        EXPECT_EQ(probePackets(path), expected[seq]);
    }
    EXPECT_EQ(recorded.failures, 0);
}

// Every AAC stream starts with one frame of encoder priming; beyond that the
// chunk files of a take, decoded one after the other, give back the input
// rounded up to whole frames.
TEST(ChunkWriter, DecodedAudioIsAsLongAsTheInputWithinOneFrame)
{
    struct Case
    {
        int channels;
        int frames;
    };
    for (const Case c : {Case{1, 48000}, Case{1, 1}, Case{2, 100000}, Case{1, 1000000}}) {
        QTemporaryDir dir;
        Recorded recorded;
        auto writer = makeWriter(0, c.channels, dir.path(), recorded);
        const auto samples = tone(440, double(c.frames) / 48000);
        feed(*writer, blocks(samples, c.channels == 2 ? &samples : nullptr));
        const int count = writer->finish();
        ASSERT_EQ(count, c.frames / 480000 + 1);

        qsizetype decoded = 0;
        for (int seq = 0; seq < count; ++seq)
            decoded += qsizetype(decode(dir.filePath(ChunkFile::fileName(0, seq))).size());
        const qsizetype frames = decoded / c.channels - 1024;
        EXPECT_GE(frames, c.frames) << c.channels << " channels, " << c.frames << " frames";
        EXPECT_LT(frames, c.frames + 1024) << c.channels << " channels, " << c.frames << " frames";
    }
}

TEST(ChunkWriter, TakeWithoutAudioLeavesNoFile)
{
    QTemporaryDir dir;
    Recorded recorded;
    auto writer = makeWriter(0, 1, dir.path(), recorded);
    EXPECT_EQ(writer->finish(), 0);
    EXPECT_TRUE(files(dir.path()).isEmpty());
    EXPECT_TRUE(recorded.chunks.empty());
}

TEST(ChunkWriter, HeadersNameTheChannelCount)
{
    for (int channels : {1, 2}) {
        QTemporaryDir dir;
        Recorded recorded;
        auto writer = makeWriter(0, channels, dir.path(), recorded);
        const auto samples = noise(0.5);
        feed(*writer, blocks(samples, channels == 2 ? &samples : nullptr));
        writer->finish();
        QFile file(dir.filePath("take-0-0.aac"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(7);
        EXPECT_EQ(uint8_t(head[2]), 0x4C) << "AAC LC at 48 kHz";
        EXPECT_EQ(uint8_t(head[3]) & 0xC0, channels == 2 ? 0x80 : 0x40);
        EXPECT_EQ(uint8_t(head[6]), 0xFC);
        EXPECT_EQ(file.permissions() & (QFile::ReadOther | QFile::ReadGroup), 0) << "recordings are private";
    }
}

// A folder that cannot be written: the first packet fails, once.
TEST(ChunkWriter, MissingFolderFailsOnce)
{
    QTemporaryDir dir;
    Recorded recorded;
    auto writer = makeWriter(0, 1, dir.filePath("gone"), recorded);
    feed(*writer, blocks(noise(2.0)));
    EXPECT_EQ(recorded.failures, 1);
    EXPECT_EQ(writer->finish(), 0);
    EXPECT_TRUE(recorded.chunks.empty());
}

// A disk that fills up during the third file: the writer fails once, drops
// what comes later, and the two files finished before stay whole.
class FullDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_dir = m_root.filePath("disk");
        QDir().mkpath(m_dir);
        // 48 pages: two ten-second files of noise fit, the third does not.
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir).constData(), "tmpfs", 0, "size=192k,mode=0700") == 0;
        if (!m_mounted) {
            // Without the right to mount, a file-size limit set once the second
            // file is done makes the third one's writes fail the same way.
            ::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &m_limit);
        }
    }

    void TearDown() override
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
        else
            ::setrlimit(RLIMIT_FSIZE, &m_limit);
    }

    QTemporaryDir m_root;
    QString m_dir;
    bool m_mounted = false;
    rlimit m_limit{};
};

TEST_F(FullDisk, WriterFailsOnceAndKeepsEarlierChunks)
{
    Recorded recorded;
    ChunkWriter::Callbacks callbacks;
    callbacks.onChunk = [&](const ChunkWriter::Chunk &chunk) {
        recorded.chunks.push_back(chunk);
        if (!m_mounted && chunk.seq == 1) {
            const rlimit small{40000, m_limit.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
    };
    callbacks.onFailure = [&](int error) {
        ++recorded.failures;
        recorded.error = error;
    };
    auto writer = ChunkWriter::create(0, 1, m_dir, callbacks);
    ASSERT_TRUE(writer);

    feed(*writer, blocks(noise(40.0)));
    EXPECT_EQ(recorded.failures, 1);
    // The recorder tells the user what the failure asks of them by this.
    EXPECT_EQ(recorded.error, m_mounted ? ENOSPC : EFBIG);
    EXPECT_EQ(writer->finish(), 2);
    EXPECT_EQ(recorded.failures, 1);
    ASSERT_EQ(recorded.chunks.size(), 2u);

    EXPECT_EQ(files(m_dir), (QStringList{"take-0-0.aac", "take-0-1.aac", "take-0-2.aac.part"}));
    for (const char *name : {"take-0-0.aac", "take-0-1.aac"}) {
        const QString path = QDir(m_dir).filePath(name);
        EXPECT_EQ(adtsFrames(path), 469) << name;
        EXPECT_EQ(decode(path).size(), 469u * 1024) << name;
    }
}

// A disk that turned read-only is reported as such, not as a full one.
TEST_F(FullDisk, AReadOnlyDiskIsReportedAsSuch)
{
    if (!m_mounted)
        GTEST_SKIP() << "needs a tmpfs of its own, which cannot be mounted here";
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(m_dir).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    Recorded recorded;
    auto writer = makeWriter(0, 1, m_dir, recorded);
    ASSERT_TRUE(writer);
    feed(*writer, blocks(noise(1.0)));
    writer->finish();
    EXPECT_EQ(recorded.failures, 1);
    EXPECT_EQ(recorded.error, EROFS);
}
