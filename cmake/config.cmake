# Built-in configuration: read once at build time, never at run time.
set(KIV_PRODUCT_NAME "KIV PDF" CACHE STRING "Product name; selects the variant")
set(KIV_VERSION "${PROJECT_VERSION}" CACHE STRING "Program version")
