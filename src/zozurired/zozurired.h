#pragma once
// ZoZurired, the maker's utility library: MD5 digests and the configuration codec
// (encryption.h), whole-file reading (ufile.h), narrow/wide text (text.h) and JSON that keeps
// document order (kxjson.h). Qt-free; no function throws.
#include "zozurired/encryption.h"
#include "zozurired/kxjson.h"
#include "zozurired/text.h"
#include "zozurired/ufile.h"
