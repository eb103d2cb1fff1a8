#include "stream_loader/block_buffer.h"
