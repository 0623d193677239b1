#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QtEndian>
#include <cmath>
#include <memory>

// A stand-in for a call application on the test audio daemon: parecord taking the
// microphone and paplay playing a tone into the speaker, each stream carrying the
// properties the real application's streams carry.
class StandInCallApp
{
public:
    enum class Kind { zoom, chrome, firefox, teams };

    explicit StandInCallApp(Kind kind) : m_kind(kind) {}
    ~StandInCallApp()
    {
        releaseMicrophone();
        stopPlaying();
    }

    static QStringList properties(Kind kind)
    {
        switch (kind) {
        case Kind::zoom:
            return {"application.name=ZOOM VoiceEngine", "application.process.binary=zoom"};
        case Kind::chrome:
            return {"application.name=Google Chrome", "application.process.binary=chrome"};
        case Kind::firefox:
            return {"application.name=Firefox", "application.process.binary=firefox"};
        case Kind::teams:
            return {"application.name=teams-for-linux", "application.process.binary=teams-for-linux"};
        }
        return {};
    }

    // Records from "mic" until released.
    void takeMicrophone() { m_recorder = start(QStringLiteral("parecord"), {"--raw", "-d", "mic"}); }
    void releaseMicrophone() { stop(m_recorder); }

    // Plays a sine tone of the given frequency into "speaker" for the given seconds,
    // with the given buffer (a music player's is long, a call app's short).
    void playTone(double hz, int seconds = 30, double amplitude = 16000, int latencyMs = 40)
    {
        m_toneFile =
            QDir::temp().filePath(QStringLiteral("standin-%1-%2.wav").arg(QCoreApplication::applicationPid()).arg(hz));
        writeTone(m_toneFile, hz, seconds, amplitude);
        m_player = start(QStringLiteral("paplay"),
                         {QStringLiteral("--latency-msec=%1").arg(latencyMs), "-d", "speaker", m_toneFile});
    }
    // The same with a mark each second: 10 ms of silence (from 0.5 s on), so the
    // tone's place in time can be read back.
    void playMarkedTone(double hz, int seconds = 30)
    {
        m_toneFile =
            QDir::temp().filePath(QStringLiteral("standin-%1-%2.wav").arg(QCoreApplication::applicationPid()).arg(hz));
        writeTone(m_toneFile, hz, seconds, 16000, true);
        m_player = start(QStringLiteral("paplay"), {"--latency-msec=40", "-d", "speaker", m_toneFile});
    }
    // A call where nobody speaks: digital silence, the stream playing all along.
    void playSilence(int seconds = 30) { playTone(0, seconds, 0); }
    void stopPlaying()
    {
        stop(m_player);
        if (!m_toneFile.isEmpty())
            QFile::remove(m_toneFile);
    }

    qint64 recorderPid() const { return m_recorder ? m_recorder->processId() : -1; }
    qint64 playerPid() const { return m_player ? m_player->processId() : -1; }

    // 16-bit mono 48 kHz WAV with a sine at half scale (or the given amplitude).
    static void writeTone(const QString &path, double hz, int seconds, double amplitude = 16000, bool marked = false)
    {
        const int rate = 48000;
        const quint32 frames = quint32(rate * seconds);
        QByteArray data(int(frames * 2), Qt::Uninitialized);
        auto *out = reinterpret_cast<qint16 *>(data.data());
        for (quint32 i = 0; i < frames; ++i) {
            const bool mark = marked && (i + rate / 2) % rate < quint32(rate / 100);
            out[i] = qToLittleEndian(mark ? qint16(0) : qint16(amplitude * std::sin(2 * M_PI * hz * i / rate)));
        }
        QByteArray header;
        auto u32 = [&](quint32 v) {
            v = qToLittleEndian(v);
            header.append(reinterpret_cast<const char *>(&v), 4);
        };
        auto u16 = [&](quint16 v) {
            v = qToLittleEndian(v);
            header.append(reinterpret_cast<const char *>(&v), 2);
        };
        header.append("RIFF");
        u32(36 + quint32(data.size()));
        header.append("WAVEfmt ");
        u32(16);
        u16(1);
        u16(1);
        u32(rate);
        u32(rate * 2);
        u16(2);
        u16(16);
        header.append("data");
        u32(quint32(data.size()));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(header);
            f.write(data);
        }
    }

private:
    std::unique_ptr<QProcess> start(const QString &program, QStringList args)
    {
        for (const QString &p : properties(m_kind))
            args.prepend(QStringLiteral("--property=") + p);
        auto proc = std::make_unique<QProcess>();
        proc->setStandardOutputFile(QProcess::nullDevice());
        proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc->start(program, args);
        proc->waitForStarted();
        return proc;
    }
    static void stop(std::unique_ptr<QProcess> &proc)
    {
        if (!proc)
            return;
        proc->terminate();
        if (!proc->waitForFinished(3000)) {
            proc->kill();
            proc->waitForFinished(3000);
        }
        proc.reset();
    }

    Kind m_kind;
    std::unique_ptr<QProcess> m_recorder;
    std::unique_ptr<QProcess> m_player;
    QString m_toneFile;
};
