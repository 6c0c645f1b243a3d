/* Resource ids of the Windows desktop app, shared by tachyra.rc and the code. */
#ifndef TACHYRA_WIN32_RESOURCE_H
#define TACHYRA_WIN32_RESOURCE_H

/* Dialog templates, menu, icon, cursor and string. */
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_TACHYRA_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_HAND_CURSOR 129
#define IDD_OPTIONS 130
#define IDR_TRAYMENU 131
/* The progress window of Detect. */
#define IDD_DETECT_PROGRESS 140

/* The system-menu item of the about box. */
#define IDM_ABOUTBOX 16

/* Main window (102). */
#define IDC_DRIVE 1000
#define IDC_SPEED 1001
#define IDC_SPEED_LABEL 1002
#define IDC_TYPE_LABEL 1004
#define IDC_OPTIONS 1005
#define IDC_FIRMWARE_LABEL 1006

/* About box (100). */
#define IDC_WEB_LABEL 1007
#define IDC_MAIL_LABEL 1008
#define IDC_VERSION_LABEL 1009

/* Speed-list editor (130). */
#define IDC_SPEED_LIST 1012
#define IDC_DETECT 1014
#define IDC_ADD 1016
#define IDC_REMOVE 1017
#define IDC_FACTOR 1019
#define IDC_FACTOR_SPIN 1020
#define IDC_RESTORE 1022

/* Detect's progress window (140). */
#define IDC_DETECT_TEXT 1030
#define IDC_DETECT_BAR 1031

/* Tray menu (131). */
#define ID_TRAY_LAUNCH 32772
#define ID_TRAY_EXIT 32773

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#endif
