#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// Pages of the web app that automation opens in the browser.
namespace WebAppLink {

// The web app's base address: BREVANTO_WEB_BASE_URL when set, else the build's
// WEB_BASE_URL. Not checked here; meetingPage() decides what it can serve.
QUrl configuredBase();

// <base path>/meetings/<meeting id>, with exactly one "/" before "meetings"
// and the id as one percent-encoded path segment. None when the base is not
// an https address (plain http only for loopback hosts, as in development) or
// the id cannot be one segment (empty, "." or "..").
std::optional<QUrl> meetingPage(const QUrl &base, const QString &meetingId);

// The web app's start page; none when the base is not one meetingPage() accepts.
std::optional<QUrl> startPage(const QUrl &base);

// The link shown with an action item: the meeting's page, or
// "brevanto://meetings/<id>" when the base cannot give one. Only the first
// is ever opened.
QUrl meetingLink(const QUrl &base, const QString &meetingId);

}
