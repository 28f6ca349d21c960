// SPDX-License-Identifier: GPL-3.0-or-later
#include "converterfile.h"

// The two labels around the converter's bytes in embeddedconverter.S.
extern "C" const char vellumdrop_converter_begin[];
extern "C" const char vellumdrop_converter_end[];

QByteArrayView embeddedConverterBytes()
{
    return QByteArrayView(vellumdrop_converter_begin, vellumdrop_converter_end - vellumdrop_converter_begin);
}
