#pragma once

// What sysfs tells of video nodes and sound cards, as plain records, and the
// rule that pairs a video node with the sound card of the same USB device.

#include <QString>

#include <optional>
#include <vector>

namespace sound {

/// A video node and the USB device it belongs to.
struct VideoNodeRecord
{
    QString node;      ///< "video0"
    QString usbDevice; ///< the usb_device's path below the sysfs root, e.g. "devices/pci0000:00/0000:00:14.0/usb1/1-2";
                       ///< empty: not on USB
};

/// A sound card and the USB device it belongs to.
struct SoundCardRecord
{
    int number = -1;   ///< M of cardM and of hw:M
    QString id;        ///< the card's id (sysfs "id"), as in hw:CARD=<id>
    QString usbDevice; ///< as VideoNodeRecord::usbDevice
};

/// The sound card of `node`: a card on the same USB device (the interface of
/// the video, a sibling interface or the device itself all lead to it). Of
/// several, the lowest numbered. Nothing for a node or a card not on USB:
/// without a shared USB device nothing says they carry the same source.
std::optional<SoundCardRecord> pairedCard(const VideoNodeRecord &node, const std::vector<SoundCardRecord> &cards);

} // namespace sound
