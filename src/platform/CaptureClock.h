#pragma once

#include <QtGlobal>
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

struct pa_stream;

// The capture time of a stream's samples, steadied by counting them. The server
// reports now and then when the sample at its write index was captured; PipeWire's
// PulseAudio layer dates its report when it answers, not when its last samples came
// in, so a report runs late by up to a graph cycle. The stream's origin (the time of
// its first sample) is therefore the earliest one reported, and every sample is that
// plus its count. A report is asked for at a read, never out of turn: asked just as a
// fragment arrives, it is answered right after the cycle that made it. Each answer
// wakes the stream's thread, so reports are asked at every read (at most every
// requestInterval) only while they decide something soon: a new stream finding its
// origin (its first fragment waits, unread, for the first report; then it settles)
// and reports far off the origin, to confirm or dismiss a jump. Otherwise one every
// settledRequestInterval keeps a window of reports for drift.
//
// Once the stream has settled the origin moves only on evidence that outlasts the
// reports' own lateness:
//  - on a whole window of reports: back to the second earliest (one report that
//    came out early, as a busy PulseAudio's sometimes does, moves nothing), or up
//    when the whole window and the one before lay later (a device whose clock runs
//    slower than the system's), no faster than 200 ppm. Streams that share the
//    system's clock keep their times for good; real drift moves them by fractions
//    of a millisecond.
//  - at once when the reports have lain at least `jump` later for jumpConfirmation:
//    the server dropped samples without a hole (PipeWire now and then loses a whole
//    graph cycle of a running capture, or a part of one, and a corked stream's time
//    passes without samples). A report answered late by a busy server never lasts
//    that long and moves nothing; a step smaller than bigJump waits until most
//    of its reports agree with each other (late answers scatter), or for as many
//    reports in a row as the reports' own scatter calls for. Likewise when they lie that much earlier: the server handed
//    over more than time passed (PipeWire flushes a remapped source's buffer when
//    its graph changes). Reports that crept there instead of leaping from the last
//    one in agreement are followed only after a whole window.
// One per stream, on the stream's thread.
class CaptureClock
{
public:
    // How fast the origin may rise without an earlier estimate: 200 ppm of the time passed.
    static constexpr int riseDivisor = 5000;
    // The reports a drift is judged on: a device 100 ppm slow is followed to 0.4 ms.
    static constexpr std::chrono::seconds window{4};
    // How long after its first report an earlier report moves a stream's times at once.
    // Reports lying `jump` or more later meanwhile are samples lost, as for a settled
    // stream, but followed only once they agree on the step.
    static constexpr std::chrono::seconds settling{2};
    // A move that large while a stream settles is told like a step from its first
    // sample (takeStepStart): the first report may run late by a graph cycle, and the
    // samples handed out at its times sit that much late until they are moved.
    static constexpr std::chrono::microseconds settlingStep{1000};
    // Reports this much later (or earlier) than the origin in use, for
    // jumpConfirmation without a break, are samples the server lost (or gained):
    // the times follow. PipeWire loses parts of a graph cycle too (a quarter of
    // 1024 frames, 5.3 ms, under load), so the bar lies below that: what stays
    // unfollowed is a lasting offset between the tracks. PulseAudio's reports of a
    // monitor stream creep later by 3-5 ms for a while after an uncork and fall
    // back, which are no samples lost: see `creep`.
    static constexpr std::chrono::milliseconds jump{4};
    // How far reports must leap from the last one in agreement for a move to count
    // as a step at once: PulseAudio's creeping reports move less between two reports.
    static constexpr std::chrono::milliseconds creep{1};
    // Long enough that a late answer of a busy server ends first; short enough that
    // a track is off for a moment only: a loaded machine loses cycles often.
    static constexpr std::chrono::milliseconds jumpConfirmation{300};
    static constexpr int jumpReports = 5; // and at least this many reports said so
    // A step smaller than this may be a run of late answers (each up to a graph
    // cycle late, at random, when the server answers anywhere in its cycle): it
    // needs as many reports in a row as make such a run all but impossible, judged
    // by how often the last window's reports came within `jump` of the origin.
    static constexpr std::chrono::milliseconds bigJump{10};
    static constexpr double falseStepOdds = 1e-6;
    static constexpr int maxStepReports = 200;
    // Late answers scatter over the server's cycle, while the reports about samples
    // really lost agree with each other to their own jitter: a small step is also
    // confirmed once jumpReports of its run (for jumpConfirmation), and most of the
    // run, lie within this of the time it moves to. A loaded PipeWire loses whole cycles of 5.3 ms (256
    // frames) several times a take; waiting for a run of 20 reports or more kept a
    // track off by them for two seconds, and a loss in the last seconds of a take
    // was never followed.
    static constexpr std::chrono::microseconds stepAgreement{1000};
    // Only a step of at least this is confirmed so: PulseAudio's reports of a monitor
    // stream stray by up to 4.5 ms, all alike, for seconds after an uncork.
    static constexpr std::chrono::microseconds agreedStep{5000};
    static constexpr std::chrono::milliseconds requestInterval{20};
    // Between reports of a settled stream in agreement: forty to a window. Fewer
    // make the window's second earliest lie later (a window of eight moved the
    // times by over a millisecond), and a stream moved to another device goes
    // unnoticed until the next report (at 200 ms the tracks of a recording whose
    // output changed came apart by 6 ms where they stay within 3).
    static constexpr std::chrono::milliseconds settledRequestInterval{100};
    // Reads come a fragment apart give or take how late their thread woke: one that
    // comes this much early still asks. Else a capture read every 100 ms asked at
    // every other read only, and the samples after a loss kept the old times for up
    // to 200 ms and more.
    static constexpr std::chrono::milliseconds requestSlack{requestInterval / 2};

    // How long a new stream's data may wait, unread, for the first report before it
    // is timed by a guess.
    static constexpr std::chrono::milliseconds firstReportWait{200};

    // How closely a report must have moved with a new length of the delay queue for
    // the length to count: PulseAudio's reports of a settled monitor scatter by a few
    // tenths of a millisecond.
    static constexpr std::chrono::microseconds heldBackAgreement{500};
    // A length told within this of the one in use is the same: PulseAudio tells a
    // steady queue within a tenth of a millisecond or so each time.
    static constexpr std::chrono::microseconds heldBackNoise{250};

    // Before reading: the capture time of the sample at the stream's read index, or
    // none while a new stream waits for its first report (leave its data queued: the
    // next read callback comes with the next fragment, after the report).
    std::optional<std::chrono::nanoseconds> readIndexTime(pa_stream *stream, int rate, std::size_t frameBytes);
    // The same from a given estimate (of the next sample's time), or none to count on.
    // A provisional estimate (made before any report) only serves until the first
    // real one, which replaces it whichever way it lies: a monitor's samples are
    // dated when they sound, after they could be read.
    std::chrono::nanoseconds steady(std::optional<std::chrono::nanoseconds> estimate, int rate,
                                    bool provisional = false);
    // After reading: frames read, holes included.
    void count(qint64 frames) { m_frames += frames; }
    // What the server holds back after capturing it and leaves out of its timing
    // reports (PulseAudio's delay queue of a record stream): each report then dates
    // the samples that much too late. Reports given to steady() are taken as they
    // come, less this. The first length told moves the times at once: the reports
    // before it left out a queue the stream had from its start. A later length is
    // taken off from the first report that moved with it (by the change, within
    // heldBackAgreement): the queue grew or shrank under the reports (PulseAudio's
    // grows by a few milliseconds when a monitored stream is uncorked, and a capture
    // opened again after a move starts with one that may fill and drain over its
    // first second or two), so they moved while the samples stayed where they were.
    // A length no report shows is no change: PulseAudio now and then tells one
    // milliseconds longer than its reports leave out. Until a report and a length
    // agree, a report that moved from the last one taken moves nothing.
    void setHeldBack(std::chrono::nanoseconds held);

    // Once after the times followed a step (samples lost or gained): the time, as
    // given now, of the first sample whose report lay off. The samples from there
    // on were handed out at the old times before the step was confirmed; a consumer
    // that still holds them moves them by the step from that point on. An earlier
    // report while the stream settles is told so too (by settlingStep or more, from
    // the stream's first sample): every sample so far was timed by the late one.
    std::optional<std::chrono::nanoseconds> takeStepStart() { return std::exchange(m_stepStart, std::nullopt); }

    // How long after the last request the next read asks for a report.
    std::chrono::milliseconds reportInterval() const;
    // Asks at every read (at most every requestInterval) once the stream has settled
    // too. A step is seen only at the first report after it, and the samples read
    // before that keep the old times: where reads come often, asking at each bounds
    // that span by a read.
    void askAtEveryRead() { m_settledInterval = requestInterval; }
    // Whether the last readIndexTime() asked the server for a report: a figure that
    // must describe the same moment as a report is asked right after it.
    bool askedForReport() const { return m_askedAtLastRead; }

    // When the capture is about to end: a step its reports began to show is not yet
    // confirmed, and no later report will confirm it. It is decided on the reports
    // there are and one last one (the caller asked for it and has its answer):
    // followed when at least tailReports of them, and most, agree on it, if it is as
    // large as agreedStep and leaps from where the last report in agreement lay (a
    // creep is never followed). takeStepStart() then tells where it began.
    void settleTail(pa_stream *stream, int rate, std::size_t frameBytes);
    // The same from a given last estimate (none: the reports there are).
    void settleTail(std::optional<std::chrono::nanoseconds> estimate, int rate);
    static constexpr int tailReports = 2;

private:
    std::optional<std::chrono::nanoseconds> newReport(pa_stream *stream, int rate, std::size_t frameBytes);
    // Where the reports that lie off put the origin, and whether at least `fewest`
    // of them, and most, agree on it.
    std::pair<std::chrono::nanoseconds, bool> stepTarget(int fewest) const;
    void follow(std::chrono::nanoseconds to, std::chrono::nanoseconds estimate, int rate);
    bool leapt(std::chrono::nanoseconds to) const;
    void startWindow(std::chrono::nanoseconds at);
    // Takes a new length of the delay queue if the report shows it; false while the
    // report is in doubt.
    bool takeHeldBack(std::chrono::nanoseconds estimate, std::chrono::nanoseconds counted);

    qint64 m_frames = 0;
    bool m_hasOrigin = false;
    bool m_provisional = false;            // the origin is not from a report
    std::chrono::nanoseconds m_current{0}; // the origin in use
    std::chrono::nanoseconds m_firstReportAt{0};
    std::chrono::nanoseconds m_toldOrigin{0};                 // the origin the samples handed out so far were timed by
    std::chrono::nanoseconds m_lastReportAt{0};               // the last real report's estimate
    std::chrono::nanoseconds m_windowStart{0};                // when the current window of reports began
    std::optional<std::chrono::nanoseconds> m_windowEarliest; // the earliest origin it reported
    std::optional<std::chrono::nanoseconds> m_windowSecond;   // and the next earliest
    bool m_previousWindowLater = false;                       // the last window lay later than the origin
    std::chrono::nanoseconds m_lastPromptOrigin{0};           // the origin the last report in agreement gave
    std::optional<std::chrono::nanoseconds> m_jumpSince;      // reports far later since then
    bool m_jumpLater = false;                                 // which way
    std::chrono::nanoseconds m_jumpOrigin{0};                 // the earliest origin they gave
    std::chrono::nanoseconds m_jumpSecond{0};                 // and the next earliest
    std::vector<std::chrono::nanoseconds> m_jumpOrigins;      // every origin they gave
    int m_jumpCount = 0;
    qint64 m_jumpFrames = 0; // frames counted when the reports first lay off
    std::optional<std::chrono::nanoseconds> m_stepStart;
    int m_windowReports = 0;     // reports in the current window
    int m_windowPrompt = 0;      // of them within `jump` of the origin
    int m_smallStepReports = 20; // reports in a row that confirm a small step (from the last window)
    std::optional<std::chrono::nanoseconds> m_requestedAt;
    std::chrono::milliseconds m_settledInterval = settledRequestInterval;
    bool m_askedAtLastRead = false;
    std::optional<std::chrono::nanoseconds> m_firstReadAt;
    qint64 m_reportStamp = -1; // the report last taken (its moment, µs)
    std::chrono::nanoseconds m_heldBack{0};
    bool m_heldBackTold = false;
    std::optional<std::chrono::nanoseconds> m_heldBackPending; // told, not yet shown by a report
    std::chrono::nanoseconds m_heldBackOrigin{0};              // the origin the last report taken gave
    bool m_heldBackUnchanged = false;                          // told unchanged since that report
};
