#pragma once

// The program's reverse-DNS application id. The desktop file, the icon, the
// AppStream metainfo and the session bus names are all called by it, so a
// desktop can tie a running window, its menu entry and its media-player
// service together.
inline constexpr char kAppId[] = "io.github.qtavora.QTavora";

// The last part of the media-player bus name, org.mpris.MediaPlayer2.<name>.
inline constexpr char kMprisName[] = "QTavora";
