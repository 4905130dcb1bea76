#include "runtime/license_notice.h"

#include <png.h>
#include <zlib.h>

#include "platform/text.h"

namespace orv {

const std::string& LicenseNoticeText() {
  static const std::string text = [] {
    std::string utf8 =
        "■ライセンスについて\n"
        "\n"
        "本ソフトウェアは以下のライブラリを使用しています。\n"
        "\n"
        "●Ogg\n"
        "Ogg Vorbis (libogg, libvorbis, libvorbisfile)\n"
        "Copyright (c) 1994-2020, Xiph.Org Foundation\n"
        "Copyright (c) 2002-2020, Xiph.org Foundation\n"
        "\n"
        "Redistribution and use in source and binary forms, with or without modification, are permitted "
        "provided that the following conditions are met:\n"
        "\n"
        "- Redistributions of source code must retain the above copyright notice, this list of conditions "
        "and the following disclaimer.\n"
        "\n"
        "- Redistributions in binary form must reproduce the above copyright notice, this list of conditions "
        "and the following disclaimer in the documentation and/or other materials provided with the "
        "distribution.\n"
        "\n"
        "- Neither the name of the Xiph.org Foundation nor the names of its contributors may be used to "
        "endorse or promote products derived from this software without specific prior written permission.\n"
        "\n"
        "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS ``AS IS'' AND ANY EXPRESS OR "
        "IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND "
        "FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED.  IN NO EVENT SHALL THE FOUNDATION OR CONTRIBUTORS "
        "BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES "
        "(INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR "
        "PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN "
        "CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF "
        "THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.\n"
        "\n"
        "●libpng\n"
        "libpng ";
    utf8 += png_get_libpng_ver(nullptr);
    utf8 +=
        "\n"
        "PNG Reference Library License version 2\n"
        "\n"
        " * Copyright (c) 1995-2022 The PNG Reference Library Authors.\n"
        " * Copyright (c) 2018-2022 Cosmin Truta.\n"
        " * Copyright (c) 2000-2002, 2004, 2006-2018 Glenn Randers-Pehrson.\n"
        " * Copyright (c) 1996-1997 Andreas Dilger.\n"
        " * Copyright (c) 1995-1996 Guy Eric Schalnat, Group 42, Inc.\n"
        "\n"
        "The software is supplied \"as is\", without warranty of any kind, express or implied, including, "
        "without limitation, the warranties of merchantability, fitness for a particular purpose, title, and "
        "non-infringement.  In no event shall the Copyright owners, or anyone distributing the software, be "
        "liable for any damages or other liability, whether in contract, tort or otherwise, arising from, "
        "out of, or in connection with the software, or the use or other dealings in the software, even if "
        "advised of the possibility of such damage.\n"
        "\n"
        "Permission is hereby granted to use, copy, modify, and distribute this software, or portions "
        "hereof, for any purpose, without fee, subject to the following restrictions:\n"
        "\n"
        " 1. The origin of this software must not be misrepresented; you must not claim that you wrote the "
        "original software.  If you use this software in a product, an acknowledgment in the product "
        "documentation would be appreciated, but is not required.\n"
        "\n"
        " 2. Altered source versions must be plainly marked as such, and must not be misrepresented as being "
        "the original software.\n"
        "\n"
        " 3. This Copyright notice may not be removed or altered from any source or altered source "
        "distribution.\n"
        "\n"
        "●zlib\n"
        "zlib ";
    utf8 += zlibVersion();
    utf8 +=
        "\n"
        "Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler\n"
        "\n"
        "This software is provided 'as-is', without any express or implied warranty.  In no event will the "
        "authors be held liable for any damages arising from the use of this software.\n"
        "\n"
        "Permission is granted to anyone to use this software for any purpose, including commercial "
        "applications, and to alter it and redistribute it freely, subject to the following restrictions:\n"
        "\n"
        "1. The origin of this software must not be misrepresented; you must not claim that you wrote the "
        "original software. If you use this software in a product, an acknowledgment in the product "
        "documentation would be appreciated but is not required.\n"
        "2. Altered source versions must be plainly marked as such, and must not be misrepresented as being "
        "the original software.\n"
        "3. This notice may not be removed or altered from any source distribution.\n"
        "\n"
        "Jean-loup Gailly        Mark Adler\n"
        "jloup@gzip.org          madler@alumni.caltech.edu\n";
    return Utf8ToCp932(utf8);
  }();
  return text;
}

}  // namespace orv
