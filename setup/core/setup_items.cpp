/*
 * Maps item numbers to a form set and a string ID as constant data. LocateSetupString searches it
 * by ItemNumber, uses FormSet to choose the GUID of the package list and returns StringId to its
 * caller. The item numbers are what callers pass in, so renumbering an entry changes the answer
 * they get.
 */
#include "setup/core/setup_items.h"

namespace setup {

// Item 85 gives index 1, hence the GUID of kSetupFormSets[1], and string 712. Item 23 has
// kItemNoFormSet, which lies outside the form-set table and must be tested before indexing; it
// leads to the message-string list and string 1215. String IDs don't simply follow item numbers:
// 53 to 68 take the odd IDs 947 to 977, 69 to 84 the even ones 946 to 976. Keep kSetupItemCount
// equal to the number of entries: too many fail to compile, while too few leave zeroed records
// that repeat item 0.
const SetupItem kSetupItems[kSetupItemCount] = {
    {0, kItemSecurity, 1205}, {1, kItemMain, 893}, {2, kItemMain, 943}, {3, kItemMain, 865},
    {4, kItemMain, 894}, {5, kItemMain, 877}, {6, kItemMain, 875}, {7, kItemMain, 879},
    {8, kItemMain, 895}, {9, kItemMain, 873}, {10, kItemMain, 897}, {11, kItemMain, 898},
    {12, kItemMain, 899}, {13, kItemMain, 900}, {14, kItemMain, 892}, {15, kItemMain, 979},
    {16, kItemMain, 980}, {17, kItemMain, 981}, {18, kItemMain, 982}, {19, kItemMain, 983},
    {20, kItemMain, 867}, {21, kItemMain, 869}, {22, kItemMain, 871}, {23, kItemNoFormSet, 1215},
    {24, kItemMain, 901}, {25, kItemMain, 902}, {26, kItemMain, 903}, {27, kItemMain, 881},
    {28, kItemMain, 905}, {29, kItemMain, 907}, {30, kItemMain, 908}, {31, kItemMain, 909},
    {32, kItemMain, 910}, {33, kItemMain, 911}, {34, kItemMain, 1008}, {35, kItemMain, 1010},
    {36, kItemMain, 1001}, {37, kItemMain, 1003}, {38, kItemMain, 883}, {39, kItemMain, 941},
    {40, kItemMain, 937}, {41, kItemMain, 939}, {42, kItemMain, 990}, {43, kItemMain, 991},
    {44, kItemMain, 884}, {45, kItemMain, 885}, {46, kItemMain, 887}, {47, kItemMain, 888},
    {48, kItemMain, 996}, {49, kItemMain, 997}, {50, kItemMain, 993}, {51, kItemMain, 994},
    {52, kItemMain, 999}, {53, kItemMain, 947}, {54, kItemMain, 949}, {55, kItemMain, 951},
    {56, kItemMain, 953}, {57, kItemMain, 955}, {58, kItemMain, 957}, {59, kItemMain, 959},
    {60, kItemMain, 961}, {61, kItemMain, 963}, {62, kItemMain, 965}, {63, kItemMain, 967},
    {64, kItemMain, 969}, {65, kItemMain, 971}, {66, kItemMain, 973}, {67, kItemMain, 975},
    {68, kItemMain, 977}, {69, kItemMain, 946}, {70, kItemMain, 948}, {71, kItemMain, 950},
    {72, kItemMain, 952}, {73, kItemMain, 954}, {74, kItemMain, 956}, {75, kItemMain, 958},
    {76, kItemMain, 960}, {77, kItemMain, 962}, {78, kItemMain, 964}, {79, kItemMain, 966},
    {80, kItemMain, 968}, {81, kItemMain, 970}, {82, kItemMain, 972}, {83, kItemMain, 974},
    {84, kItemMain, 976}, {85, kItemAdvanced, 712}, {86, kItemAdvanced, 713}, {87, kItemAdvanced, 714},
    {88, kItemAdvanced, 715}, {89, kItemAdvanced, 716}, {90, kItemAdvanced, 717}, {91, kItemAdvanced, 718},
    {92, kItemAdvanced, 719}, {93, kItemAdvanced, 720}, {94, kItemAdvanced, 721}, {95, kItemAdvanced, 722},
    {96, kItemAdvanced, 723}, {97, kItemAdvanced, 724}, {98, kItemAdvanced, 725}, {99, kItemAdvanced, 726},
    {100, kItemMain, 823}, {101, kItemMain, 824}, {102, kItemMain, 825}, {103, kItemMain, 826},
    {104, kItemMain, 827}, {105, kItemMain, 828}, {106, kItemSecurity, 1133}, {107, kItemMain, 1227},
    {108, kItemMain, 1030}, {109, kItemMain, 920}, {110, kItemMain, 918}, {111, kItemAdvanced, 655},
    {112, kItemAdvanced, 656}, {113, kItemAdvanced, 657}, {114, kItemAdvanced, 659}, {115, kItemAdvanced, 660},
    {116, kItemAdvanced, 661}, {117, kItemAdvanced, 662}, {118, kItemAdvanced, 664}, {119, kItemAdvanced, 663},
    {120, kItemMain, 890}, {121, kItemMain, 891}, {122, kItemMain, 1005}, {123, kItemAdvanced, 727},
    {124, kItemSecurity, 860}, {125, kItemMain, 896},
};

}  // namespace setup
