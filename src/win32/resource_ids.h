// Identifiers shared by vorlentix.rc and the code that loads its resources.
#pragma once

#define IDI_APP 1

// The small icons, one per command, made from the SVG pictures by the build.
#define IDI_ADD 101
#define IDI_DELETE 102
#define IDI_EDIT 103
#define IDI_CLEAR 104
#define IDI_APPLY 105
#define IDI_ABOUT 106
#define IDI_EXIT 107
#define IDI_SHOW 108
#define IDI_UPDATE 109
#define IDI_HOME 110
#define IDI_GLOBE 111
#define IDI_CALENDAR 112
// A locked row in the list.
#define IDI_LOCK 113

// The site editor.
#define IDD_SITE_EDITOR 200
#define IDC_SITE 201
#define IDC_BROWSE 202
#define IDC_PERMANENT 203
#define IDC_TEMPORARY 204
#define IDC_REGULAR 205
#define IDC_OFF 206
#define IDC_EXPLANATION 207
#define IDC_END_GROUP 208
#define IDC_DATE 209
#define IDC_TIME 210
#define IDC_SITE_LABEL 211
#define IDC_DATE_LABEL 212
#define IDC_BLOCK_GROUP 213
#define IDC_WWW 214
#define IDC_WEEKLY_GROUP 215
#define IDC_DAY_FIRST 216 // Monday; Sunday is IDC_DAY_FIRST + 6
#define IDC_WORKDAYS 223
#define IDC_FROM 224
#define IDC_TO 225
#define IDC_FROM_LABEL 226
#define IDC_TO_LABEL 227
#define IDC_LOCK 228
