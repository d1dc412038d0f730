// The project's own constants, under a name the framework's headers use too.
#pragma once
inline constexpr double kGain = 2.0;
