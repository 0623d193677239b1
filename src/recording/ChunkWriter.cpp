/*
 * Packs encoder output into ADTS frames and writes them to a series of files, one open at a time.
 * append() and finish() drive the encoder under one lock, and each packet it returns goes through
 * writePacket(), which opens a file when none is open and closes it once it is full. The sequence
 * number moves on only after a file has its final name. The first failure stops all further
 * writing, and finish() then still returns the count reached.
 */
#include "recording/ChunkWriter.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "recording/AacEncoder.h"
#include "recording/AudioLevel.h"
#include "recording/RecordingLog.h"
#include "uploads/Adts.h"
#include "uploads/ChunkFile.h"

std::shared_ptr<ChunkWriter> ChunkWriter::create(int take, int channels, const QString &directory, Callbacks callbacks)
{
    auto encoder = AacEncoder::create(channels == 2 ? 2 : 1);
    if (!encoder)
        return nullptr;
    return std::shared_ptr<ChunkWriter>(new ChunkWriter(take, std::move(encoder), directory, std::move(callbacks)));
}

// m_channels is read from the encoder before m_encoder takes it over: members are initialised in
// the order they are declared, so m_encoder must stay declared after m_channels.
ChunkWriter::ChunkWriter(int take, std::unique_ptr<AacEncoder> encoder, const QString &directory, Callbacks callbacks)
    : m_take(take), m_channels(encoder->channels()), m_frequencyIndex(Adts::frequencyIndex(int(sampleRate))),
      m_directory(directory), m_callbacks(std::move(callbacks)), m_encoder(std::move(encoder))
{
    m_frame.reserve(8192);
}

ChunkWriter::~ChunkWriter()
{
    // A writer dropped without finish() leaves its ".part" file for the repair.
    if (m_fd >= 0)
        ::close(m_fd);
}

void ChunkWriter::append(const AudioBlock &block)
{
    if (m_callbacks.onLevel)
        m_callbacks.onLevel(audioLevel(block));
    std::lock_guard lock(m_lock);
    if (m_finished || m_failed)
        return;
    m_encoder->encode(block, [this](const uint8_t *data, int size) { writePacket(data, size); });
}

int ChunkWriter::finish()
{
    std::lock_guard lock(m_lock);
    if (!m_finished) {
        m_finished = true;
        if (!m_failed)
            m_encoder->flush([this](const uint8_t *data, int size) { writePacket(data, size); });
        // No file is open here if the last packet completed one or if nothing was encoded, so a
        // take never ends in an empty file.
        if (m_fd >= 0)
            closeChunk();
    }
    return m_seq;
}

void ChunkWriter::writePacket(const uint8_t *data, int size)
{
    if (m_failed || size <= 0)
        return; // an empty packet gets no frame and counts no time
    if (m_fd < 0)
        openChunk();
    if (m_fd < 0) {
        fail("open", errno);
        return;
    }
    const auto header = Adts::header(m_frequencyIndex, m_channels, size);
    m_frame.assign(header.begin(), header.end());
    m_frame.insert(m_frame.end(), data, data + size);
    // One write per frame, so an interrupted file ends in at most one cut frame.
    if (!AtomicFile::writeAll(m_fd, m_frame.data(), m_frame.size())) {
        fail("write", errno);
        return;
    }
    m_framesInChunk += AacEncoder::framesPerPacket;
    // Files end on a packet boundary and so run slightly over: at 1024 frames a packet, 468
    // packets give 479232 frames, and the 469th closes the file at 480256.
    if (m_framesInChunk >= framesPerChunk)
        closeChunk();
}

QString ChunkWriter::chunkPath(bool part) const
{
    QString path = m_directory + QLatin1Char('/') + ChunkFile::fileName(m_take, m_seq);
    if (part)
        path += ChunkFile::partSuffix;
    return path;
}

void ChunkWriter::openChunk()
{
    // Recorded speech is private: only the user may read the files.
    m_fd = ::open(QFile::encodeName(chunkPath(true)).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_framesInChunk = 0;
}

void ChunkWriter::closeChunk()
{
    const int fd = m_fd;
    // Cleared before any step can fail, so that fail() does not close the same descriptor again.
    m_fd = -1;
    if (::fsync(fd) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        fail("sync", error);
        return;
    }
    if (::close(fd) != 0) {
        fail("close", errno);
        return;
    }
    const QByteArray part = QFile::encodeName(chunkPath(true));
    const QByteArray complete = QFile::encodeName(chunkPath(false));
    if (::rename(part.constData(), complete.constData()) != 0) {
        fail("rename", errno);
        return;
    }
    // The rename is durable only once the folder's entries are on disk.
    AtomicFile::syncFolder(m_directory);
    if (m_callbacks.onChunk)
        m_callbacks.onChunk(Chunk{m_take, m_seq, m_framesInChunk, sampleRate});
    // chunkPath() and the Chunk handed out above need the number of the file just closed, so it
    // advances only after them.
    ++m_seq;
    m_framesInChunk = 0;
}

void ChunkWriter::fail(const char *operation, int error)
{
    if (m_failed)
        return;
    m_failed = true;
    qCWarning(lcRecorder).noquote() << "writing" << ChunkFile::fileName(m_take, m_seq) << "failed:" << operation
                                    << QString::fromLocal8Bit(std::strerror(error));
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_callbacks.onFailure)
        m_callbacks.onFailure(error);
}
