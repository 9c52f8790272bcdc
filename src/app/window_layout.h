// The main window's sizes as laid out (pixels at 96 dots per inch) and its timers: the same
// for every front end.
#pragma once

#include "online/vars.h"

namespace vorlentix::app::layout {

inline constexpr int kClientWidth = 447;
inline constexpr int kClientHeight = 392;
inline constexpr int kTitleHeight = 41;
// The title panel's two buttons at its right edge.
inline constexpr int kAboutButtonLeft = 391;
inline constexpr int kExitButtonLeft = 417;
inline constexpr int kTitleButtonTop = 9;
inline constexpr int kTitleButtonWidth = 23;
inline constexpr int kTitleButtonHeight = 22;
inline constexpr int kToolBarHeight = 26;
// A tool-bar button, and the gap that closes a group of them.
inline constexpr int kToolButtonWidth = 82;
inline constexpr int kToolButtonHeight = 24;
inline constexpr int kToolSeparatorWidth = 8;
inline constexpr int kStatusHeight = 19;
// The counts panel's least width; it grows with its text.
inline constexpr int kCountsPanelWidth = 200;
inline constexpr int kNotePanelWidth = 50;
// The download's bar over the status bar's panels.
inline constexpr int kProgressLeft = 199;
inline constexpr int kProgressTop = 3;
inline constexpr int kProgressWidth = 130;
inline constexpr int kProgressHeight = 14;
// The list's columns: the first at its width, the last taking the rest, at least this.
inline constexpr int kSiteColumnWidth = 250;
inline constexpr int kUntilColumnWidth = 150;
// The ad strip until the manifest says otherwise.
inline constexpr int kAdsWidth = kDefaultStripWidth;
inline constexpr int kAdsHeight = kDefaultStripHeight;
// Both timers, the tick and the strip's reload, fire once a minute.
inline constexpr int kTimerInterval = 60000;

} // namespace vorlentix::app::layout
