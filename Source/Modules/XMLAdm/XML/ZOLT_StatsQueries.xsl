<?xml version="1.0" encoding="UTF-8"?>
<!-- The ZOLT_StatsQueries statistics page, in the shared table form. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="ZOLT_StatsTable.xsl"/>
  <xsl:param name="title" select="'ZOLT_StatsQueries'"/>
</xsl:stylesheet>
