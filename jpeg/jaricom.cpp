// The probability-state table of the arithmetic coder (T.81 Table D.2),
// shared by the encoder and the decoder.
#include "dctcodec_internal.h"

// Entry i: Qe in bits 16-31, the next state after an MPS in bits 8-15, the MPS
// switch flag in bit 7 and the next state after an LPS in bits 0-6. Entries
// 0..112 are the states of T.81; entry 113 is a fixed state of probability
// one half, used for decisions that are never adapted.
const long jpeg_aritab[114] = {
    0x5a1d0181L, //   0: Qe 0x5a1d, MPS -> 1, LPS -> 1, switch
    0x2586020eL, //   1: Qe 0x2586, MPS -> 2, LPS -> 14
    0x11140310L, //   2: Qe 0x1114, MPS -> 3, LPS -> 16
    0x080b0412L, //   3: Qe 0x080b, MPS -> 4, LPS -> 18
    0x03d80514L, //   4: Qe 0x03d8, MPS -> 5, LPS -> 20
    0x01da0617L, //   5: Qe 0x01da, MPS -> 6, LPS -> 23
    0x00e50719L, //   6: Qe 0x00e5, MPS -> 7, LPS -> 25
    0x006f081cL, //   7: Qe 0x006f, MPS -> 8, LPS -> 28
    0x0036091eL, //   8: Qe 0x0036, MPS -> 9, LPS -> 30
    0x001a0a21L, //   9: Qe 0x001a, MPS -> 10, LPS -> 33
    0x000d0b23L, //  10: Qe 0x000d, MPS -> 11, LPS -> 35
    0x00060c09L, //  11: Qe 0x0006, MPS -> 12, LPS -> 9
    0x00030d0aL, //  12: Qe 0x0003, MPS -> 13, LPS -> 10
    0x00010d0cL, //  13: Qe 0x0001, MPS -> 13, LPS -> 12
    0x5a7f0f8fL, //  14: Qe 0x5a7f, MPS -> 15, LPS -> 15, switch
    0x3f251024L, //  15: Qe 0x3f25, MPS -> 16, LPS -> 36
    0x2cf21126L, //  16: Qe 0x2cf2, MPS -> 17, LPS -> 38
    0x207c1227L, //  17: Qe 0x207c, MPS -> 18, LPS -> 39
    0x17b91328L, //  18: Qe 0x17b9, MPS -> 19, LPS -> 40
    0x1182142aL, //  19: Qe 0x1182, MPS -> 20, LPS -> 42
    0x0cef152bL, //  20: Qe 0x0cef, MPS -> 21, LPS -> 43
    0x09a1162dL, //  21: Qe 0x09a1, MPS -> 22, LPS -> 45
    0x072f172eL, //  22: Qe 0x072f, MPS -> 23, LPS -> 46
    0x055c1830L, //  23: Qe 0x055c, MPS -> 24, LPS -> 48
    0x04061931L, //  24: Qe 0x0406, MPS -> 25, LPS -> 49
    0x03031a33L, //  25: Qe 0x0303, MPS -> 26, LPS -> 51
    0x02401b34L, //  26: Qe 0x0240, MPS -> 27, LPS -> 52
    0x01b11c36L, //  27: Qe 0x01b1, MPS -> 28, LPS -> 54
    0x01441d38L, //  28: Qe 0x0144, MPS -> 29, LPS -> 56
    0x00f51e39L, //  29: Qe 0x00f5, MPS -> 30, LPS -> 57
    0x00b71f3bL, //  30: Qe 0x00b7, MPS -> 31, LPS -> 59
    0x008a203cL, //  31: Qe 0x008a, MPS -> 32, LPS -> 60
    0x0068213eL, //  32: Qe 0x0068, MPS -> 33, LPS -> 62
    0x004e223fL, //  33: Qe 0x004e, MPS -> 34, LPS -> 63
    0x003b2320L, //  34: Qe 0x003b, MPS -> 35, LPS -> 32
    0x002c0921L, //  35: Qe 0x002c, MPS -> 9, LPS -> 33
    0x5ae125a5L, //  36: Qe 0x5ae1, MPS -> 37, LPS -> 37, switch
    0x484c2640L, //  37: Qe 0x484c, MPS -> 38, LPS -> 64
    0x3a0d2741L, //  38: Qe 0x3a0d, MPS -> 39, LPS -> 65
    0x2ef12843L, //  39: Qe 0x2ef1, MPS -> 40, LPS -> 67
    0x261f2944L, //  40: Qe 0x261f, MPS -> 41, LPS -> 68
    0x1f332a45L, //  41: Qe 0x1f33, MPS -> 42, LPS -> 69
    0x19a82b46L, //  42: Qe 0x19a8, MPS -> 43, LPS -> 70
    0x15182c48L, //  43: Qe 0x1518, MPS -> 44, LPS -> 72
    0x11772d49L, //  44: Qe 0x1177, MPS -> 45, LPS -> 73
    0x0e742e4aL, //  45: Qe 0x0e74, MPS -> 46, LPS -> 74
    0x0bfb2f4bL, //  46: Qe 0x0bfb, MPS -> 47, LPS -> 75
    0x09f8304dL, //  47: Qe 0x09f8, MPS -> 48, LPS -> 77
    0x0861314eL, //  48: Qe 0x0861, MPS -> 49, LPS -> 78
    0x0706324fL, //  49: Qe 0x0706, MPS -> 50, LPS -> 79
    0x05cd3330L, //  50: Qe 0x05cd, MPS -> 51, LPS -> 48
    0x04de3432L, //  51: Qe 0x04de, MPS -> 52, LPS -> 50
    0x040f3532L, //  52: Qe 0x040f, MPS -> 53, LPS -> 50
    0x03633633L, //  53: Qe 0x0363, MPS -> 54, LPS -> 51
    0x02d43734L, //  54: Qe 0x02d4, MPS -> 55, LPS -> 52
    0x025c3835L, //  55: Qe 0x025c, MPS -> 56, LPS -> 53
    0x01f83936L, //  56: Qe 0x01f8, MPS -> 57, LPS -> 54
    0x01a43a37L, //  57: Qe 0x01a4, MPS -> 58, LPS -> 55
    0x01603b38L, //  58: Qe 0x0160, MPS -> 59, LPS -> 56
    0x01253c39L, //  59: Qe 0x0125, MPS -> 60, LPS -> 57
    0x00f63d3aL, //  60: Qe 0x00f6, MPS -> 61, LPS -> 58
    0x00cb3e3bL, //  61: Qe 0x00cb, MPS -> 62, LPS -> 59
    0x00ab3f3dL, //  62: Qe 0x00ab, MPS -> 63, LPS -> 61
    0x008f203dL, //  63: Qe 0x008f, MPS -> 32, LPS -> 61
    0x5b1241c1L, //  64: Qe 0x5b12, MPS -> 65, LPS -> 65, switch
    0x4d044250L, //  65: Qe 0x4d04, MPS -> 66, LPS -> 80
    0x412c4351L, //  66: Qe 0x412c, MPS -> 67, LPS -> 81
    0x37d84452L, //  67: Qe 0x37d8, MPS -> 68, LPS -> 82
    0x2fe84553L, //  68: Qe 0x2fe8, MPS -> 69, LPS -> 83
    0x293c4654L, //  69: Qe 0x293c, MPS -> 70, LPS -> 84
    0x23794756L, //  70: Qe 0x2379, MPS -> 71, LPS -> 86
    0x1edf4857L, //  71: Qe 0x1edf, MPS -> 72, LPS -> 87
    0x1aa94957L, //  72: Qe 0x1aa9, MPS -> 73, LPS -> 87
    0x174e4a48L, //  73: Qe 0x174e, MPS -> 74, LPS -> 72
    0x14244b48L, //  74: Qe 0x1424, MPS -> 75, LPS -> 72
    0x119c4c4aL, //  75: Qe 0x119c, MPS -> 76, LPS -> 74
    0x0f6b4d4aL, //  76: Qe 0x0f6b, MPS -> 77, LPS -> 74
    0x0d514e4bL, //  77: Qe 0x0d51, MPS -> 78, LPS -> 75
    0x0bb64f4dL, //  78: Qe 0x0bb6, MPS -> 79, LPS -> 77
    0x0a40304dL, //  79: Qe 0x0a40, MPS -> 48, LPS -> 77
    0x583251d0L, //  80: Qe 0x5832, MPS -> 81, LPS -> 80, switch
    0x4d1c5258L, //  81: Qe 0x4d1c, MPS -> 82, LPS -> 88
    0x438e5359L, //  82: Qe 0x438e, MPS -> 83, LPS -> 89
    0x3bdd545aL, //  83: Qe 0x3bdd, MPS -> 84, LPS -> 90
    0x34ee555bL, //  84: Qe 0x34ee, MPS -> 85, LPS -> 91
    0x2eae565cL, //  85: Qe 0x2eae, MPS -> 86, LPS -> 92
    0x299a575dL, //  86: Qe 0x299a, MPS -> 87, LPS -> 93
    0x25164756L, //  87: Qe 0x2516, MPS -> 71, LPS -> 86
    0x557059d8L, //  88: Qe 0x5570, MPS -> 89, LPS -> 88, switch
    0x4ca95a5fL, //  89: Qe 0x4ca9, MPS -> 90, LPS -> 95
    0x44d95b60L, //  90: Qe 0x44d9, MPS -> 91, LPS -> 96
    0x3e225c61L, //  91: Qe 0x3e22, MPS -> 92, LPS -> 97
    0x38245d63L, //  92: Qe 0x3824, MPS -> 93, LPS -> 99
    0x32b45e63L, //  93: Qe 0x32b4, MPS -> 94, LPS -> 99
    0x2e17565dL, //  94: Qe 0x2e17, MPS -> 86, LPS -> 93
    0x56a860dfL, //  95: Qe 0x56a8, MPS -> 96, LPS -> 95, switch
    0x4f466165L, //  96: Qe 0x4f46, MPS -> 97, LPS -> 101
    0x47e56266L, //  97: Qe 0x47e5, MPS -> 98, LPS -> 102
    0x41cf6367L, //  98: Qe 0x41cf, MPS -> 99, LPS -> 103
    0x3c3d6468L, //  99: Qe 0x3c3d, MPS -> 100, LPS -> 104
    0x375e5d63L, // 100: Qe 0x375e, MPS -> 93, LPS -> 99
    0x52316669L, // 101: Qe 0x5231, MPS -> 102, LPS -> 105
    0x4c0f676aL, // 102: Qe 0x4c0f, MPS -> 103, LPS -> 106
    0x4639686bL, // 103: Qe 0x4639, MPS -> 104, LPS -> 107
    0x415e6367L, // 104: Qe 0x415e, MPS -> 99, LPS -> 103
    0x56276ae9L, // 105: Qe 0x5627, MPS -> 106, LPS -> 105, switch
    0x50e76b6cL, // 106: Qe 0x50e7, MPS -> 107, LPS -> 108
    0x4b85676dL, // 107: Qe 0x4b85, MPS -> 103, LPS -> 109
    0x55976d6eL, // 108: Qe 0x5597, MPS -> 109, LPS -> 110
    0x504f6b6fL, // 109: Qe 0x504f, MPS -> 107, LPS -> 111
    0x5a106feeL, // 110: Qe 0x5a10, MPS -> 111, LPS -> 110, switch
    0x55226d70L, // 111: Qe 0x5522, MPS -> 109, LPS -> 112
    0x59eb6ff0L, // 112: Qe 0x59eb, MPS -> 111, LPS -> 112, switch
    0x5a1d7171L, // 113: Qe 0x5a1d, MPS -> 113, LPS -> 113
};
