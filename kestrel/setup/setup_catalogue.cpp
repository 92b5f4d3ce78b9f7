#include "kestrel/setup/setup_catalogue.h"

namespace kestrel {

C_ITEM* g_pItem0B24FF00;
C_ITEM* g_pItem0B24FF16;
C_ITEM* g_pItem0B060001;
C_ITEM* g_pItem0B060024;
C_ITEM* g_pItem0B070060;
C_ITEM* g_pItem0B070061;
C_ITEM* g_pItem0B070062;
C_ITEM* g_pItem0B070063;
C_ITEM* g_pItem0B070064;
C_ITEM* g_pItem0B070065;
C_ITEM* g_pItem0B070066;
C_ITEM* g_pItem0B070067;
C_ITEM* g_pItem0B070068;
C_ITEM* g_pItem0B070069;
C_ITEM* g_pItem0B070070;
C_ITEM* g_pItem0B070071;
C_ITEM* g_pItem0B070072;
C_ITEM* g_pItem0B070073;
C_ITEM* g_pItem0B070074;
C_ITEM* g_pItem0B070075;
C_ITEM* g_pItem0B060055;

C_ITEM* g_pItem10070002;
C_ITEM* g_pItem10080003;
C_ITEM* g_pItem10080004;

C_ITEM* g_pItem11060007;

}  // namespace kestrel
