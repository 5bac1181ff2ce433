<?xml version="1.0" encoding="UTF-8"?>
<!-- The counter's new value alone, as a GeneratorURL reads it. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="/"><xsl:value-of select="document/Counter/VALUE"/></xsl:template>
</xsl:stylesheet>
