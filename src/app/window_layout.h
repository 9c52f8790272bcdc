// The main window's sizes as laid out (pixels at 96 dots per inch) and its timers: the same
// for every front end.
#pragma once

namespace vorlentix::app::layout {

inline constexpr int kClientWidth = 447;
inline constexpr int kClientHeight = 392;
inline constexpr int kTitleHeight = 41;
inline constexpr int kToolBarHeight = 26;
inline constexpr int kStatusHeight = 19;
// The counts panel's least width; it grows with its text.
inline constexpr int kCountsPanelWidth = 200;
inline constexpr int kNotePanelWidth = 50;
// Both timers, the tick and the strip's reload, fire once a minute.
inline constexpr int kTimerInterval = 60000;

} // namespace vorlentix::app::layout
