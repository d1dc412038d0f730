// The project's own names of variables, under a name the framework uses too.
#pragma once
#define GAIN_INPUT "value"
