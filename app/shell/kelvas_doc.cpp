#include "shell/kelvas_doc.h"

IMPLEMENT_DYNCREATE(CKelvasDoc, CDocument)

CKelvasDoc::CKelvasDoc() = default;
CKelvasDoc::~CKelvasDoc() = default;
