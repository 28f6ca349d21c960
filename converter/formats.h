#pragma once

struct Job;

/// One converter per format: each reads its format and writes the same format.
void convertJpeg(Job& job);
void convertPng(Job& job);
void convertGif(Job& job);
void convertBmp(Job& job);
void convertWebP(Job& job);
/// TIFF and JPEG XL (libtiff and libjxl, loaded on first use).
void convertTiff(Job& job);
void convertJxl(Job& job);
