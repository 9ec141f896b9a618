#pragma once
// What the stand-in shell (desktop_standin.cpp) and the tests that drive it
// (standin_shell.h) agree on.

// Set on Progman once the stand-in's WorkerW layer stands.
inline constexpr const wchar_t* kStandinLayerMadeProperty = L"YatLayerMade";
