#pragma once

#include <QImage>
#include <QList>
#include <QPainter>
#include <QString>

// Four shots of one state (light and dark, English above German) side by side in
// one image, to look at in one go.
inline void saveScreenshotSheet(const QList<QImage> &shots, const QString &path)
{
    if (shots.isEmpty())
        return;
    const QSize cell = shots.first().size();
    QImage sheet(cell.width() * 2, cell.height() * ((int(shots.size()) + 1) / 2), QImage::Format_RGB32);
    sheet.fill(Qt::gray);
    QPainter painter(&sheet);
    for (int i = 0; i < shots.size(); ++i)
        painter.drawImage((i % 2) * cell.width(), (i / 2) * cell.height(), shots[i]);
    painter.end();
    sheet.save(path);
}
