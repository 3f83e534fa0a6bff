#include "scriptengine/utils/uKsBaseTypes.h"

namespace korvex::ks {

const char* BaseTypeName(TKsBaseType code) {
    switch (code) {
        case BASE_RETURN: return "BASE_RETURN";
        case BASE_U8: return "BASE_U8";
        case BASE_S8: return "BASE_S8";
        case BASE_U16: return "BASE_U16";
        case BASE_S16: return "BASE_S16";
        case BASE_U32: return "BASE_U32";
        case BASE_S32: return "BASE_S32";
        case BASE_SINGLE: return "BASE_SINGLE";
        case BASE_DOUBLE: return "BASE_DOUBLE";
        case BASE_EXTENDED: return "BASE_EXTENDED";
        case BASE_STRING: return "BASE_STRING";
        case BASE_RECORD: return "BASE_RECORD";
        case BASE_DYN_ARRAY: return "BASE_DYN_ARRAY";
        case BASE_POINTER: return "BASE_POINTER";
        case BASE_PCHAR: return "BASE_PCHAR";
        case BASE_VARIANT: return "BASE_VARIANT";
        case BASE_S64: return "BASE_S64";
        case BASE_CHAR: return "BASE_CHAR";
        case BASE_WIDE_STRING: return "BASE_WIDE_STRING";
        case BASE_WIDE_CHAR: return "BASE_WIDE_CHAR";
        case BASE_PROC_PTR: return "BASE_PROC_PTR";
        case BASE_STATIC_ARRAY: return "BASE_STATIC_ARRAY";
        case BASE_SET: return "BASE_SET";
        case BASE_CURRENCY: return "BASE_CURRENCY";
        case BASE_CLASS: return "BASE_CLASS";
        case BASE_INTERFACE: return "BASE_INTERFACE";
        case BASE_NOTIFY_VARIANT: return "BASE_NOTIFY_VARIANT";
        case BASE_ENUM: return "BASE_ENUM";
        case BASE_TYPE_VALUE: return "BASE_TYPE_VALUE";
        case BASE_TYPE_LINK: return "BASE_TYPE_LINK";
        default: return "BASE_?";
    }
}

}  // namespace korvex::ks
