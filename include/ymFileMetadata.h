// Document-level facts of a layered document, exchanged between the
// application and the layered import and export classes. The record owns its
// eight strings (heap copies made with malloc, released with free; null means
// "not set"); copies of a record own copies of the strings.
#ifndef YM_FILE_METADATA_H
#define YM_FILE_METADATA_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fb_export.h"

class FB_API ymFileMetadata {
  public:
    // The document's texts: heap strings of this record, or null. Set them
    // through the setters, which copy; a string put here directly must come
    // from malloc, since the record frees it.
    char* artist;
    char* description;
    char* dateTime;
    char* copyright;
    char* make;
    char* model;
    char* documentName;
    char* pageName;
    double xPosition; // the page's position, in resolution units
    double yPosition;
    double xResolution; // pixels per resolutionUnit; 100 by default
    double yResolution;
    uint16_t pageNumber;
    uint16_t pageCount;
    uint32_t resolutionUnit; // 2 per inch (the default), 3 per centimetre

    // No strings, positions 0, 100 pixels per inch, page 0 of 0. Copies own
    // copies of the strings.
    ymFileMetadata() { setDefaults(); }
    ymFileMetadata(const ymFileMetadata& other) {
        setDefaults();
        copyFrom(other);
    }
    ymFileMetadata& operator=(const ymFileMetadata& other) {
        if (this != &other) {
            freeStrings();
            copyFrom(other);
        }
        return *this;
    }
    ~ymFileMetadata() { freeStrings(); }

    // Frees every string that is set. The pointers are reset as well, so that
    // a later setter, clear or the destructor never frees one twice.
    void freeStrings() {
        for (char** field : stringFields()) {
            free(*field);
            *field = nullptr;
        }
    }
    // Back to the state of a new record.
    void clear() {
        freeStrings();
        setDefaults();
    }

    // Each replaces its string with a copy of `text` (null unsets it).
    void setArtist(const char* text) { setString(&artist, text); }
    void setDescription(const char* text) { setString(&description, text); }
    void setDateTime(const char* text) { setString(&dateTime, text); }
    void setCopyright(const char* text) { setString(&copyright, text); }
    void setMake(const char* text) { setString(&make, text); }
    void setModel(const char* text) { setString(&model, text); }
    void setDocumentName(const char* text) { setString(&documentName, text); }
    void setPageName(const char* text) { setString(&pageName, text); }

    // Pixels per unit across and down, and the unit (2 inch, 3 centimetre).
    void setResolution(double x, double y, uint32_t unit) {
        xResolution = x;
        yResolution = y;
        resolutionUnit = unit;
    }
    void setResolution(double x, double y, uint16_t unit) {
        setResolution(x, y, static_cast<uint32_t>(unit));
    }
    // Plain setters and getters of the fields above.
    void setXPosition(double x) { xPosition = x; }
    void setYPosition(double y) { yPosition = y; }
    void setPageNumber(uint16_t n) { pageNumber = n; }
    void setPageCount(uint16_t n) { pageCount = n; }
    double getXResolution() const { return xResolution; }
    double getYResolution() const { return yResolution; }
    uint32_t getResolutionUnit() const { return resolutionUnit; }

  private:
    struct StringFields {
        char** p[8];
        char*** begin() { return p; }
        char*** end() { return p + 8; }
    };
    StringFields stringFields() {
        return StringFields{
            {&artist, &description, &dateTime, &copyright, &make, &model, &documentName, &pageName}};
    }

    static char* duplicate(const char* text) {
        if (!text) return nullptr;
        size_t n = strlen(text) + 1;
        char* copy = static_cast<char*>(malloc(n));
        if (copy) memcpy(copy, text, n);
        return copy;
    }
    // The copy is made before the old string goes, so a field may be set from
    // its own current text.
    static void setString(char** field, const char* text) {
        char* copy = duplicate(text);
        free(*field);
        *field = copy;
    }

    void setDefaults() {
        artist = description = dateTime = copyright = make = model = documentName = pageName = nullptr;
        xPosition = yPosition = 0.0;
        xResolution = yResolution = 100.0;
        pageNumber = pageCount = 0;
        resolutionUnit = 2;
    }
    // Expects every string of this record to be null.
    void copyFrom(const ymFileMetadata& o) {
        artist = duplicate(o.artist);
        description = duplicate(o.description);
        dateTime = duplicate(o.dateTime);
        copyright = duplicate(o.copyright);
        make = duplicate(o.make);
        model = duplicate(o.model);
        documentName = duplicate(o.documentName);
        pageName = duplicate(o.pageName);
        xPosition = o.xPosition;
        yPosition = o.yPosition;
        xResolution = o.xResolution;
        yResolution = o.yResolution;
        pageNumber = o.pageNumber;
        pageCount = o.pageCount;
        resolutionUnit = o.resolutionUnit;
    }
};

#endif
