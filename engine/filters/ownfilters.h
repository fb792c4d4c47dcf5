// The engine's own video filters, by name in a job's "vf" chain: "rotate"
// (whole degrees, the frame grows to hold the turned picture), "nativeeq"
// (brightness and contrast) and "nativehue" (hue and saturation). Each call
// enters its name in the filter registry once; calling again changes nothing.
// The loader registers "rotate" when the filter library loads; the batch
// driver registers the two equalizers before each task.
#pragma once

void RegisterRotateFilter();
void RegisterEqFilter();
void RegisterHueFilter();
