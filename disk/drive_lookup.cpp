/*
 * Turns the names a person gives into drives: each image path is checked by building its drive
 * item, then the images become the first drives and drive_list is rebuilt. find_named_drive first
 * narrows which of the machine's disks are listed, then resolves a number or a path against
 * drive_list.
 */
#include "disk/drive_lookup.h"

#include <QFileInfo>

#include "disk/drive_list.h"

QString drive_image_error(const QString& path)
{
    QString error;
    if (make_drive_item(QFileInfo(path).absoluteFilePath(), &error))
        return {};
    // make_drive_item may fail without giving a reason, hence the generic message.
    return error.isEmpty() ? QStringLiteral("cannot open %1").arg(path) : error;
}

QString use_drive_images(const QStringList& images)
{
    // Every image is checked before set_drive_images, so one bad image leaves the current list
    // unchanged.
    for (const QString& image : images)
        if (const QString error = drive_image_error(image); !error.isEmpty())
            return error;
    set_drive_images(images);
    enumerate_drives();
    return {};
}

QStringList with_image(QStringList images, const QString& image)
{
    const QString path = QFileInfo(image).absoluteFilePath();
    for (const QString& i : images)
        if (QFileInfo(i).absoluteFilePath() == path)
            return images;
    images.prepend(path);
    return images;
}

lookup_s<drive_item_s> find_named_drive(const QString& name, QStringList images)
{
    lookup_s<drive_item_s> found;
    bool is_number = false;
    const int number = name.toInt(&is_number);
    const QString path = is_number ? QString() : QFileInfo(name).absoluteFilePath();
    // Anything not a number and not under /dev/ is taken as an image; hiding and limiting are
    // process-wide and outlast this call.
    if (!is_number && !name.startsWith(QLatin1String("/dev/"))) {
        // Work on an image never opens a disk of the machine.
        images = with_image(images, name);
        hide_machine_disks(true);
    } else if (!is_number) {
        // Nor does work on one disk open the others.
        limit_machine_disks(QStringList{QFileInfo(name).canonicalFilePath()});
    }
    found.error = use_drive_images(images);
    if (!found.error.isEmpty())
        return found;

    if (is_number) {
        // drive_list[0] is the blank item, so drive 0 is index 1; with three drives listed (size
        // 4), 3 is refused.
        if (number >= 0 && number + 1 < drive_list.size())
            found.item = drive_list[number + 1];
        else {
            found.error = QStringLiteral("there is no drive %1").arg(name);
            found.unlisted = true;
        }
        return found;
    }
    for (const drive_item_s& d : drive_list)
        if (!d.path.isEmpty() && (d.path == path || d.path == name)) {
            found.item = d;
            return found;
        }
    // A disk beyond the listed ones, or one hidden by VANTREL_IMAGES_ONLY, can still be named.
    found.item = make_drive_item(name, &found.error);
    // No listed drive matched, so the name is opened as given; on success any error text is
    // cleared.
    if (found.item)
        found.error.clear();
    else if (found.error.isEmpty())
        found.error = QStringLiteral("cannot open %1").arg(name);
    return found;
}
