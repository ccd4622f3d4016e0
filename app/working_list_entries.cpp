/*
 * Decides whether a trailing "#digits" in a working-file entry is a frame number or part of the
 * file's name, and supplies the file dialog's filters.
 */
#include "app/working_list_entries.h"

#include <QRegularExpression>

#include "io/image_readers.h"

frame_entry splitFrameEntry(const QString& entry)
{
    frame_entry split;
    split.path = entry;
    // Nine digits at most, so toInt cannot overflow. The greedy first group splits at the last
    // '#': "a.h5#1#2" gives "a.h5#1" and 2.
    static const QRegularExpression stackIndex(QStringLiteral("^(.+)#(\\d{1,9})$"));
    const QRegularExpressionMatch match = stackIndex.match(entry);
    if (!match.hasMatch())
        return split;
    // A ".002" file holds one frame; "a.002#1" is a file name like any other.
    const image_format format = formatOfPath(match.captured(1).toLocal8Bit().toStdString());
    if (format == image_format::frame002 || format == image_format::unknown)
        return split;
    split.path = match.captured(1);
    split.index = match.captured(2).toInt();
    split.stacked = true;
    return split;
}

QString frameFileFilters()
{
    return QStringLiteral("Detector images (*.002 *.edf *.tif *.tiff *.cbf *.h5 *.hdf5 *.nxs);;Text files (*.002)");
}
